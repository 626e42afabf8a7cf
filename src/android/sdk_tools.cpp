// SDK and Java location and the tool runner. Nothing is kept between calls: the settings, the
// environment and the Java folders are read afresh every time.
#include "android/sdk_tools.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "common/unicode.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::android {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoSdk = "SDK Android introuvable : choisis son dossier sur la page Android";

bool is_blank(std::string_view text) {
  return unicode::trim(text).empty();
}

// An environment variable that is set, valid UTF-8 and not blank, as stored.
std::optional<std::string> usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!unicode::is_valid_utf8(text) || is_blank(text)) return std::nullopt;
  return std::string(text);
}

struct Hint {
  std::string_view marker;
  std::string_view text;
};

constexpr std::string_view kNoJava =
    "Java introuvable : installez un JDK 17 ou plus récent (ou Android Studio), ou corrigez la variable "
    "d'environnement JAVA_HOME.";

// Tried in order: the first marker the output contains gives the hint.
constexpr std::array<Hint, 4> kHints{{
    {"JAVA_HOME", kNoJava},
    {"'java' command could be found", kNoJava},
    {"UnsupportedClassVersionError",
     "Java trop ancien : les outils Android exigent un JDK 17 ou plus récent."},
    {"not accepted",
     "Licences du SDK Android non acceptées : lancez une fois « sdkmanager --licenses » ou Android Studio."},
}};

constexpr std::string_view kGenericHint =
    "L'outil du SDK Android a échoué. Vérifiez l'installation du SDK (Android Studio > SDK Manager).";

std::string_view hint_for(std::string_view output) {
  for (const auto& hint : kHints)
    if (output.find(hint.marker) != std::string_view::npos) return hint.text;
  return kGenericHint;
}

std::string path_text(const fs::path& path) {
  return unicode::decode_lossy(path.native());
}

// A failed tool's message quotes the end of its output, where the reason usually is: the page
// shows the message whole.
constexpr std::size_t kQuotedLines = 40;
constexpr std::size_t kQuotedBytes = 8 * 1024;

std::string last_lines(std::string_view output) {
  std::size_t start = output.size();
  for (std::size_t lines = 0; start > 0 && lines < kQuotedLines; ++lines) {
    auto line_start = output.rfind('\n', start - 1);
    std::size_t next = line_start == std::string_view::npos ? 0 : line_start;
    if (output.size() - next > kQuotedBytes) break;
    start = next;
  }
  if (start == output.size()) start = output.size() - kQuotedBytes;  // one line longer than the limit
  if (start == 0) return std::string(output);
  std::string_view kept = output.substr(start);
  if (kept.starts_with('\n')) kept.remove_prefix(1);
  // Cut inside a character: the lossy decoding marks the cut with U+FFFD.
  return "[…]\n" + unicode::decode_lossy(kept);
}

}  // namespace

Result<std::string> android_sdk_root() {
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  if (settings->android_sdk_path && !is_blank(*settings->android_sdk_path))
    return *settings->android_sdk_path;
  if (auto home = usable_variable("ANDROID_HOME")) return *home;
  if (auto root = usable_variable("ANDROID_SDK_ROOT")) return *root;
  return fail(std::string(kNoSdk));
}

fs::path avdmanager_path(std::string_view sdk) {
  return fs::path(sdk) / "cmdline-tools" / "latest" / "bin" / "avdmanager";
}

fs::path sdkmanager_path(std::string_view sdk) {
  return fs::path(sdk) / "cmdline-tools" / "latest" / "bin" / "sdkmanager";
}

fs::path adb_path(std::string_view sdk) {
  return fs::path(sdk) / "platform-tools" / "adb";
}

fs::path emulator_path(std::string_view sdk) {
  return fs::path(sdk) / "emulator" / "emulator";
}

Result<fs::path> cmdline_tool(std::string_view sdk, CmdlineTool tool) {
  auto path = tool == CmdlineTool::Avdmanager ? avdmanager_path(sdk) : sdkmanager_path(sdk);
  std::error_code ec;
  if (fs::exists(path, ec) || ec || !fs::is_directory(fs::path(sdk), ec)) return path;
  return fail(fmt::format(
      "Outils en ligne de commande absents du SDK Android : installe le paquet « Android SDK Command-line "
      "Tools (latest) » (cmdline-tools;latest) depuis Android Studio > SDK Manager > SDK Tools.\n\n{} "
      "introuvable.",
      path_text(path)));
}

bool is_java_folder(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / "bin" / "java").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t leading_number(std::string_view text) {
  auto start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return 0;
  std::uint64_t value = 0;
  for (auto i = start; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

JavaPlaces default_java_places() {
  JavaPlaces places;
  places.studio_runtimes.push_back("/opt/android-studio/jbr");
  if (auto home = usable_variable("HOME"))
    places.studio_runtimes.push_back(fs::path(*home) / "android-studio" / "jbr");
  places.vendor_folders.push_back("/usr/lib/jvm");
  return places;
}

JavaChoice choose_java_home(const platform::Environment& environment, const JavaPlaces& places) {
  if (auto inherited = environment.find("JAVA_HOME");
      inherited != environment.end() && is_java_folder(inherited->second))
    return {JavaChoice::Kind::Inherited, {}};

  for (const auto& runtime : places.studio_runtimes)
    if (is_java_folder(runtime)) return {JavaChoice::Kind::Chosen, runtime};

  // The newest major wins; for equal majors the greater path, compared component by component.
  std::optional<std::pair<std::uint32_t, fs::path>> best;
  for (const auto& vendor : places.vendor_folders) {
    std::error_code ec;
    fs::directory_iterator it(vendor, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& folder = it->path();
      auto major = leading_number(unicode::decode_lossy(folder.filename().native()));
      if (major <= 16 || !is_java_folder(folder)) continue;
      if (!best || major > best->first || (major == best->first && folder > best->second))
        best.emplace(major, folder);
    }
  }
  if (best) return {JavaChoice::Kind::Chosen, best->second};
  return {JavaChoice::Kind::Removed, {}};
}

Result<std::string> run_sdk_tool(const fs::path& program, const std::vector<std::string>& args,
                                 const SdkToolOptions& options) {
  platform::SpawnOptions spawn;
  spawn.argv.push_back(program.string());
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.environment = platform::current_environment();
  auto java = choose_java_home(*spawn.environment, options.java);
  if (java.kind == JavaChoice::Kind::Chosen)
    (*spawn.environment)["JAVA_HOME"] = java.folder.string();
  else if (java.kind == JavaChoice::Kind::Removed)
    spawn.environment->erase("JAVA_HOME");

  auto ran = platform::run_captured(spawn, options.timeout);
  if (!ran) return fail(fmt::format("Échec d'exécution de {} : {}", path_text(program), ran.error()));
  if (ran->timed_out)
    return fail(fmt::format("{} ne répond pas : arrêté après {:g} secondes sans réponse.", path_text(program),
                            std::chrono::duration<double>(*options.timeout).count()));
  if (ran->outcome.success) {
    // Only its last lines were kept: a listing that long is refused rather than read in part.
    if (ran->stdout_cut)
      return fail(fmt::format("Sortie de {} trop longue (plus de {} Mio) : réponse ignorée.",
                              path_text(program), platform::kCapturedOutputLimit / (1024 * 1024)));
    return unicode::decode_lossy(ran->stdout_text);
  }

  std::string out(unicode::trim(unicode::decode_lossy(ran->stdout_text)));
  std::string err(unicode::trim(unicode::decode_lossy(ran->stderr_text)));
  std::string output(unicode::trim(out + "\n" + err));
  return fail(fmt::format("{}\n\n{} a échoué (code {}) :\n{}", hint_for(output), path_text(program),
                          ran->outcome.code, output.empty() ? "(aucune sortie)" : last_lines(output)));
}

Result<std::string> check_avd_field(std::string_view label, std::string_view value) {
  std::string_view text = unicode::trim(value);
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '.' || c == ';' || c == '_' || c == '(' || c == ')';
  };
  bool valid = !text.empty() && text.size() <= 128 && text.front() != '-';
  for (char c : text) valid = valid && allowed(c);
  if (!valid) return fail(fmt::format("{} invalide : caractères non autorisés", label));
  return std::string(text);
}

}  // namespace lumavrik::android
