// The entry point of a build with a window: --headless serves the page at once; any other start
// loads the window module carried inside the program and hands over to it. Only then are GTK and
// WebKitGTK loaded, so a headless run never maps them.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_descriptor.hpp"
#include "platform/loadable_module.hpp"
#include "settings/app_data.hpp"
#include "shell/program.hpp"

// The module's bytes, placed in the program by the build (cmake/embed_window_module.cmake).
extern "C" const unsigned char lumavrik_window_module_start[];
extern "C" const unsigned char lumavrik_window_module_end[];

namespace lumavrik::shell {

namespace {

// The module exactly as the program loads it, so that its addresses and build-id match a run's.
int write_window_module(const std::filesystem::path& file, std::span<const unsigned char> bytes) {
  auto failed = [](const std::string& message) {
    fmt::print(stderr, "erreur : {}\n", message);
    return 1;
  };
  if (file.empty()) return failed("--write-window-module attend le chemin du fichier à écrire");
  auto out = platform::create_regular_file(file);
  if (!out) return failed(fmt::format("{} : {}", file.string(), out.error()));
  auto written = platform::write_all(
      out->get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return failed(fmt::format("{} : {}", file.string(), written.error()));
  auto id = platform::elf_build_id(bytes);
  if (!id) return failed("le module de fenêtre n'a pas de build-id");
  fmt::print("{}\n", *id);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  auto options = parse_arguments(argc, argv);
  std::span<const unsigned char> bytes(
      lumavrik_window_module_start,
      static_cast<std::size_t>(lumavrik_window_module_end - lumavrik_window_module_start));
  if (options.window_module_file) return write_window_module(*options.window_module_file, bytes);
  if (options.headless) return run_headless(argc, argv);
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
