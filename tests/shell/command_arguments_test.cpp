/*
 * Tests that decoding command arguments refuses any string holding a NUL byte, whether it is a
 * top-level field, an array element, a nested settings value or an object key. Each case pairs a
 * command name and its JSON arguments with an expected error fragment. The local decode helper
 * looks up the command's descriptor and runs decode_arguments on the wrapped JSON. Cases with
 * clean strings, and one with a null dir, must decode, so only NUL-bearing texts are refused.
 */
#include "shell/command_arguments.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumavrik::shell {
namespace {

using nlohmann::json;

// Wraps the JSON in a CommandPayload and decodes it against the descriptor registered under the
// command name.
Result<Arguments> decode(std::string_view command, const json& args) {
  const auto* descriptor = find_command(command);
  if (descriptor == nullptr) ADD_FAILURE() << "no command " << command;
  return decode_arguments(*descriptor, CommandPayload(args));
}

// A NUL would cut a text short once it became a path, an argv entry or a C string, after every
// check had passed on the whole text: "/tmp/a\0.apk" ends in ".apk" and is absolute, adb gets "/tmp/a".
TEST(CommandArguments, TextsHoldingANulAreRefusedWhereverTheyAre) {
  // The explicit length keeps the byte; building from "\0" alone would stop at the NUL and give an
  // empty string.
  const std::string nul("\0", 1);
  struct Case {
    const char* command;
    json args;
    std::string error;  // empty: decoded
  } cases[] = {
      {"install_apk",
       {{"name", "Pixel"}, {"path", "/tmp/a" + nul + ".apk"}},
       "invalid args `path` for command `install_apk`: invalid value: string \"/tmp/a\\u0000.apk\", expected "
       "a "
       "string without NUL characters"},
      {"install_apk",
       {{"name", "Pixel" + nul}, {"path", "/tmp/a.apk"}},
       "invalid args `name` for command `install_apk`: invalid value: string \"Pixel\\u0000\", expected a "
       "string "
       "without NUL characters"},
      {"install_apk", {{"name", "Pixel"}, {"path", "/tmp/a.apk"}}, ""},
      {"add_library_path", {{"path", nul + "/games"}}, "invalid args `path` for command `add_library_path`"},
      {"restore_backup",
       {{"name", "backup-1.zip" + nul + "../x"}},
       "expected a string without NUL characters"},
      {"set_bios_dir", {{"system", "ps2"}, {"dir", "/bios" + nul}}, "invalid args `dir`"},
      {"set_bios_dir", {{"system", "ps2"}, {"dir", nullptr}}, ""},
      {"rename_game", {{"gameId", 1}, {"title", "Zelda" + nul}}, "invalid args `title`"},
      {"set_tags", {{"gameId", 1}, {"tags", {"rpg", "co" + nul + "op"}}}, "invalid args `tags`"},
      {"set_tags", {{"gameId", 1}, {"tags", {"rpg", "coop"}}}, ""},
      {"save_settings",
       {{"settings", {{"engine_paths", {{"ps2", "/opt/pcsx2" + nul + "x"}}}}}},
       "invalid args `settings` for command `save_settings`: invalid value: string \"/opt/pcsx2\\u0000x\""},
      {"save_settings",
       {{"settings", {{"library_paths", {"/games", "/more" + nul}}}}},
       "invalid args `settings`"},
      {"save_settings",
       {{"settings", {{"engine_args", {{"ps" + nul, "-fullscreen"}}}}}},
       "invalid args `settings`"},
      {"save_settings", {{"settings", json::array({nullptr, "/opt" + nul})}}, "invalid args `settings`"},
      {"save_settings", {{"settings", {{"engine_paths", {{"ps2", "/opt/pcsx2"}}}, {"language", "fr"}}}}, ""},
  };
  for (const auto& c : cases) {
    // All cases share one test, so this labels any failure with the command and its dumped
    // arguments.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto decoded = decode(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << decoded.error();
      continue;
    }
    // ASSERT stops the whole test here, so later cases are not checked once a NUL text decodes.
    ASSERT_FALSE(decoded);
    // A substring match, so a case may give only a fragment such as "invalid args `dir`" instead
    // of the full message.
    EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace lumavrik::shell
