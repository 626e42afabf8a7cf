// The entry point of a build with a window: --headless serves the page at once; any other start
// loads the window module carried inside the program and hands over to it. Only then are GTK and
// WebKitGTK loaded, so a headless run never maps them.
#include <fmt/format.h>

#include <cstdio>
#include <span>

#include "platform/loadable_module.hpp"
#include "settings/app_data.hpp"
#include "shell/program.hpp"

// The module's bytes, placed in the program by the build (cmake/embed_window_module.cmake).
extern "C" const unsigned char lumavrik_window_module_start[];
extern "C" const unsigned char lumavrik_window_module_end[];

namespace lumavrik::shell {

int run(int argc, char** argv) {
  if (parse_arguments(argc, argv).headless) return run_headless(argc, argv);
  std::span<const unsigned char> bytes(
      lumavrik_window_module_start,
      static_cast<std::size_t>(lumavrik_window_module_end - lumavrik_window_module_start));
  auto module = platform::LoadedModule::load(bytes, "lumavrik-window");
  auto entry = module ? module->symbol("lumavrik_window_main") : Result<void*>(fail(module.error()));
  if (!entry) {
    auto message = fmt::format(
        "fenêtre indisponible : {} (lancez Lumavrik avec --headless pour servir la page sans fenêtre)",
        entry.error());
    fmt::print(stderr, "erreur au lancement de Lumavrik : {}\n", message);
    settings::app_log("ERROR", "erreur au lancement de Lumavrik : " + message);
    return 1;
  }
  return reinterpret_cast<int (*)(int, char**)>(*entry)(argc, argv);
}

}  // namespace lumavrik::shell
