/*
 * Tests the engine layer that turns settings and launch options into a program and an argument
 * list. split_args parses stored argument text, configured_engine_path and engine_launch_args read
 * each system's fields, and dolphin_config_args maps graphics options to -C pairs.
 * engine_for(system) returns the engine whose build_command, is_installed, install and
 * spawn_with_defaults are checked. The EngineCommand fixture prepares a fake executable and an
 * empty folder, and row() looks a system up by an id that must exist.
 */
#include "engines/engine.hpp"

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;
using Args = std::vector<std::string>;

SystemId row(std::string_view id) {
  return *library::system_by_id(id);
}

TEST(SplitArgs, QuotesGroupWhiteSpaceSeparatesAndNothingEscapes) {
  // Single and double quotes both group, and adjacent quoted parts join into one word, so 'it''s'
  // gives its. An empty quoted pair standing alone is an empty argument, but glued to text it adds
  // nothing. An unclosed quote runs to the end, and backslashes stay literal.
  struct Case {
    std::string text;
    Args expected;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"-a \"b c\" d", {"-a", "b c", "d"}},
      {"--set=\"x y\"", {"--set=x y"}},
      {"'it''s'", {"its"}},
      {"\"\"", {""}},
      {"a \"\"", {"a", ""}},
      {"a\"\"", {"a"}},
      {"\"a 'b' c\"", {"a 'b' c"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"x \"never closed  y", {"x", "never closed  y"}},
      {"a\tb\nc\u00A0d", {"a", "b", "c", "d"}},
      {"a\u3000b\u2028c\u0085d\u202Fe\u1680f\u205Fg\u200Ah", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"a\u200Bb", {"a\u200Bb"}},  // zero width space is not white space
      {"C:\\Games\\Zelda\\ \"C:\\Program Files\\x\"", {"C:\\Games\\Zelda\\", "C:\\Program Files\\x"}},
      {"  é  ü ", {"é", "ü"}},
      {"\"a\u3000b\"", {"a\u3000b"}},
  };
  // Unicode spaces such as U+00A0, U+3000, U+2028 and U+0085 separate words, but U+200B does not,
  // and white space inside quotes is kept.
  for (const auto& c : cases) EXPECT_EQ(split_args(c.text), c.expected) << c.text;
}

TEST(ConfiguredEnginePath, ReadsTheSystemsFieldAndIgnoresBlankValues) {
  settings::Settings s;
  s.dolphin_path = "/d/dolphin";
  s.melonds_path = "  /m/melonds";
  s.switch_path = " \u3000\t";
  // Blank also covers Unicode white space: U+3000 for switch and U+00A0 for gba both give nullopt.
  // ps1 has no entry at all.
  s.engine_paths = {{"ps2", "/p/pcsx2"}, {"gba", "\u00A0"}};
  struct Case {
    std::string system;
    std::optional<std::string> expected;
  } cases[] = {
      {"gamecube_wii", "/d/dolphin"}, {"ds", "  /m/melonds"},  // kept as stored, not trimmed
      {"switch", std::nullopt},       {"ps2", "/p/pcsx2"},    {"gba", std::nullopt}, {"ps1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(configured_engine_path(s, row(c.system)), c.expected) << c.system;
  // The dedicated systems never read the map.
  settings::Settings only_map;
  only_map.engine_paths = {{"gamecube_wii", "/x"}, {"ds", "/y"}, {"switch", "/z"}};
  for (auto id : {"gamecube_wii", "ds", "switch"})
    EXPECT_FALSE(configured_engine_path(only_map, row(id))) << id;
}

TEST(EngineLaunchArgs, SplitsTheSystemsArgumentsAndAbsentGivesNone) {
  settings::Settings s;
  s.dolphin_args = "--a \"b c\"";
  s.switch_args = "";
  s.engine_args = {{"n64", "--x 'y z'"}};
  EXPECT_EQ(engine_launch_args(s, row("gamecube_wii")), (Args{"--a", "b c"}));
  // ds has no argument text set, and switch has empty text; both give no arguments, just like
  // snes, which has no map entry.
  EXPECT_EQ(engine_launch_args(s, row("ds")), Args{});
  EXPECT_EQ(engine_launch_args(s, row("switch")), Args{});
  EXPECT_EQ(engine_launch_args(s, row("n64")), (Args{"--x", "y z"}));
  EXPECT_EQ(engine_launch_args(s, row("snes")), Args{});
}

TEST(DolphinConfigArgs, EachSettingGivesItsPairInOrder) {
  using GO = GraphicsOptions;
  struct Case {
    GO graphics;
    // Resolution names are matched exactly, so 1080P gives nothing, and auto or custom without a
    // number give nothing too. A custom number is clamped to 1..8 (0 gives 1, 12 gives 8) and is
    // used only when resolution is custom. Speed is the percent divided by 100, printed without
    // trailing zeros: 150 gives 1.5, 7 gives 0.07, and 4294967295 must print exactly as
    // 42949672.95. vsync false still emits a pair, since only an unset option is skipped. Several
    // settings come out as resolution, vsync, speed, aspect.
    Args expected;
  } cases[] = {
      {GO{}, {}},
      {GO{.resolution = "native"}, {"-C", "GFX.Settings.InternalResolution=1"}},
      {GO{.resolution = "720p"}, {"-C", "GFX.Settings.InternalResolution=2"}},
      {GO{.resolution = "1080p"}, {"-C", "GFX.Settings.InternalResolution=3"}},
      {GO{.resolution = "1440p"}, {"-C", "GFX.Settings.InternalResolution=4"}},
      {GO{.resolution = "2160p"}, {"-C", "GFX.Settings.InternalResolution=6"}},
      {GO{.resolution = "max"}, {"-C", "GFX.Settings.InternalResolution=8"}},
      {GO{.resolution = "1080P"}, {}},
      {GO{.resolution = "auto"}, {}},
      {GO{.resolution = "custom"}, {}},
      {GO{.resolution = "custom", .resolution_custom = 0}, {"-C", "GFX.Settings.InternalResolution=1"}},
      {GO{.resolution = "custom", .resolution_custom = 5}, {"-C", "GFX.Settings.InternalResolution=5"}},
      {GO{.resolution = "custom", .resolution_custom = 12}, {"-C", "GFX.Settings.InternalResolution=8"}},
      {GO{.resolution = "720p", .resolution_custom = 5}, {"-C", "GFX.Settings.InternalResolution=2"}},
      {GO{.vsync = true}, {"-C", "GFX.Hardware.VSync=True"}},
      {GO{.vsync = false}, {"-C", "GFX.Hardware.VSync=False"}},
      {GO{.speed_limit_percent = 100}, {"-C", "Dolphin.Core.EmulationSpeed=1"}},
      {GO{.speed_limit_percent = 150}, {"-C", "Dolphin.Core.EmulationSpeed=1.5"}},
      {GO{.speed_limit_percent = 50}, {"-C", "Dolphin.Core.EmulationSpeed=0.5"}},
      {GO{.speed_limit_percent = 7}, {"-C", "Dolphin.Core.EmulationSpeed=0.07"}},
      {GO{.speed_limit_percent = 0}, {"-C", "Dolphin.Core.EmulationSpeed=0"}},
      {GO{.speed_limit_percent = 1005}, {"-C", "Dolphin.Core.EmulationSpeed=10.05"}},
      {GO{.speed_limit_percent = 4294967295u}, {"-C", "Dolphin.Core.EmulationSpeed=42949672.95"}},
      {GO{.aspect_ratio = "auto"}, {"-C", "GFX.Settings.AspectRatio=0"}},
      {GO{.aspect_ratio = "16:9"}, {"-C", "GFX.Settings.AspectRatio=1"}},
      {GO{.aspect_ratio = "4:3"}, {"-C", "GFX.Settings.AspectRatio=2"}},
      {GO{.aspect_ratio = "stretch"}, {"-C", "GFX.Settings.AspectRatio=3"}},
      {GO{.aspect_ratio = "21:9"}, {}},
      {GO{.resolution = "1080p", .aspect_ratio = "16:9", .speed_limit_percent = 150, .vsync = false},
       {"-C", "GFX.Settings.InternalResolution=3", "-C", "GFX.Hardware.VSync=False", "-C",
        "Dolphin.Core.EmulationSpeed=1.5", "-C", "GFX.Settings.AspectRatio=1"}},
  };
  // Cases have no names, so the index identifies the failing one.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(dolphin_config_args(cases[i].graphics), cases[i].expected) << "case " << i;
}

class EngineCommand : public ::testing::Test {
 protected:
  // exe_ is a regular file and folder_ is a folder: the two shapes the file checks below must tell
  // apart.
  void SetUp() override {
    write_file(exe_, "#!/bin/sh\n");
    std::filesystem::create_directories(folder_);
  }
  TempFolder dir_;
  // exe_ and folder_ are built from dir_, so dir_ must stay declared first in order to be
  // initialized before them.
  std::filesystem::path exe_ = dir_ / "emu";
  std::filesystem::path folder_ = dir_ / "folder";
  // The game path has spaces and parentheses and must still arrive as one unquoted argument.
  std::string game_ = "/games/My Game (E).bin";
};

TEST_F(EngineCommand, DolphinPutsDisplaySettingsBeforeExtraArgumentsAndTheGame) {
  auto plain = engine_for(library::kGameCubeWii)->build_command(exe_, game_, LaunchOptions{});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (ProcessCommand{exe_.string(), {"-b", "-e", game_}}));

  // Fullscreen becomes a -C pair right after -b, followed by the graphics pairs in
  // dolphin_config_args order, then the extra arguments, and finally -e with the game.
  LaunchOptions options{
      .extra_args = {"--debugger"},
      .graphics = {.resolution = "1080p", .aspect_ratio = "16:9", .speed_limit_percent = 150, .vsync = false},
      .fullscreen = true};
  auto full = engine_for(library::kGameCubeWii)->build_command(exe_, game_, options);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->args,
            (Args{"-b", "-C", "Dolphin.Display.Fullscreen=True", "-C", "GFX.Settings.InternalResolution=3",
                  "-C", "GFX.Hardware.VSync=False", "-C", "Dolphin.Core.EmulationSpeed=1.5", "-C",
                  "GFX.Settings.AspectRatio=1", "--debugger", "-e", game_}));
}

TEST_F(EngineCommand, MelonDsAndSwitchTakeFullscreenExtraArgumentsThenTheGame) {
  LaunchOptions options{.extra_args = {"--from-settings", "--from-game"},
                        .graphics = {.resolution = "max"},
                        .fullscreen = true};
  for (SystemId system : {library::kDs, library::kSwitch}) {
    auto command = engine_for(system)->build_command(exe_, game_, options);
    ASSERT_TRUE(command);
    // The resolution setting is ignored for these two engines; only -f and the extra arguments
    // come before the game.
    EXPECT_EQ(command->args, (Args{"-f", "--from-settings", "--from-game", game_}));
    auto windowed = engine_for(system)->build_command(exe_, game_, LaunchOptions{});
    EXPECT_EQ(windowed->args, (Args{game_}));
  }
}

TEST_F(EngineCommand, GenericEngineFollowsEachRowOfTheTable) {
  struct Case {
    std::string system;
    Args leading;
    Args fullscreen;
    // Each row gives the arguments placed first, those added only in fullscreen, and those placed
    // just before the game. The extra arguments always go between the fullscreen ones and
    // before_game.
    Args before_game;
  } cases[] = {
      {"ps1", {"-batch"}, {"-fullscreen"}, {"--"}},
      {"ps2", {"-batch"}, {"-fullscreen"}, {"--"}},
      {"psp", {}, {"--fullscreen"}, {}},
      {"ps3", {"--no-gui"}, {"--fullscreen"}, {}},
      {"ps4", {}, {"-f", "true"}, {"-g"}},
      {"ps5", {}, {}, {}},
      {"3ds", {}, {"-f"}, {}},
      {"wiiu", {}, {"-f"}, {"-g"}},
      {"gba", {}, {"-f"}, {}},
      {"gb", {}, {"-f"}, {}},
      {"nes", {}, {"--fullscreen"}, {}},
      {"snes", {}, {"--fullscreen"}, {}},
      {"n64", {}, {"-f"}, {}},
      {"genesis", {}, {"-f"}, {}},
      {"dreamcast", {}, {}, {}},
      {"xbox", {}, {"-full-screen"}, {"-dvd_path"}},
      {"saturn", {}, {"-video.fs", "1"}, {}},
      {"pcengine", {}, {"-video.fs", "1"}, {}},
      {"mastersystem", {}, {"-video.fs", "1"}, {}},
      {"gamegear", {}, {"-video.fs", "1"}, {}},
      {"wonderswan", {}, {"-video.fs", "1"}, {}},
      {"ngp", {}, {"-video.fs", "1"}, {}},
      {"lynx", {}, {"-video.fs", "1"}, {}},
      {"virtualboy", {}, {"-video.fs", "1"}, {}},
      {"atari2600", {}, {"-fullscreen", "1"}, {}},
  };
  ASSERT_EQ(std::size(cases) + 4, library::kSystemCount);  // plus the three dedicated rows and psvita
  for (const auto& c : cases) {
    for (bool fullscreen : {false, true}) {
      auto command =
          engine_for(row(c.system))
              ->build_command(
                  exe_, game_,
                  LaunchOptions{.extra_args = {"--x", "y z"}, .game_id = "SLUS1", .fullscreen = fullscreen});
      ASSERT_TRUE(command) << c.system;
      Args expected = c.leading;
      if (fullscreen) expected.insert(expected.end(), c.fullscreen.begin(), c.fullscreen.end());
      expected.insert(expected.end(), {"--x", "y z"});
      expected.insert(expected.end(), c.before_game.begin(), c.before_game.end());
      expected.push_back(game_);
      EXPECT_EQ(command->args, expected) << c.system << (fullscreen ? " fullscreen" : "");
      EXPECT_EQ(command->program, exe_.string());
    }
  }
}

TEST_F(EngineCommand, VitaIsStartedByTitleIdNeverByPackage) {
  auto vita = engine_for(row("psvita"));
  auto command =
      vita->build_command(exe_, "/g/game.vpk", LaunchOptions{.game_id = "PCSE00000", .fullscreen = true});
  ASSERT_TRUE(command);
  // The package path is dropped: -F requests fullscreen, and -r is followed by the title id.
  EXPECT_EQ(command->args, (Args{"-F", "-r", "PCSE00000"}));
  // A missing or an empty game_id gives the same error, which asks for a rescan.
  for (auto id : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto missing = vita->build_command(exe_, "/g/game.vpk", LaunchOptions{.game_id = id});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Identifiant de jeu inconnu pour PlayStation Vita : rescanne la bibliothèque");
  }
}

TEST_F(EngineCommand, AnExecutableThatIsNotAFileGivesTheEnginesMessage) {
  struct Case {
    std::string system;
    std::string message;
  } cases[] = {
      {"gamecube_wii", "Dolphin introuvable : configure son chemin dans Paramètres"},
      {"ds", "melonDS introuvable : installe-le automatiquement ou configure son chemin dans Paramètres"},
      {"switch", "Émulateur Switch introuvable : configure son chemin dans Paramètres"},
      {"ps2", "PCSX2 introuvable : configure son chemin ou lance la détection automatique"},
      {"psvita", "Vita3K introuvable : configure son chemin ou lance la détection automatique"},
  };
  for (const auto& c : cases) {
    auto engine = engine_for(row(c.system));
    // A folder and a missing path both count as not a file. game_id is set, so for Vita the
    // failure comes from the executable check and not from the id.
    for (const auto& executable : {folder_.string(), (dir_ / "absent").string()}) {
      auto command = engine->build_command(executable, game_, LaunchOptions{.game_id = "X1"});
      ASSERT_FALSE(command) << c.system;
      EXPECT_EQ(command.error(), c.message);
    }
  }
}

TEST_F(EngineCommand, IsInstalledNeedsARegularFile) {
  auto engine = engine_for(row("n64"));
  EXPECT_TRUE(engine->is_installed(exe_.string()));
  std::filesystem::create_symlink(exe_, dir_ / "link");
  // A symlink to a regular file counts as installed, so the check follows links. A folder, a
  // missing path or no path at all does not count.
  EXPECT_TRUE(engine->is_installed((dir_ / "link").string()));
  EXPECT_FALSE(engine->is_installed(folder_.string()));
  EXPECT_FALSE(engine->is_installed((dir_ / "absent").string()));
  EXPECT_FALSE(engine->is_installed(std::nullopt));
}

TEST(Engine, DolphinAndSwitchHaveNoAutomaticInstall) {
  TempFolder dir;
  auto dolphin = engine_for(library::kGameCubeWii)->install(dir.path(), PathRule::Install);
  ASSERT_FALSE(dolphin);
  EXPECT_EQ(dolphin.error(),
            "Dolphin n'a pas d'installation automatique : configure son chemin dans Paramètres");
  auto switch_install = engine_for(library::kSwitch)->install(dir.path(), PathRule::Install);
  ASSERT_FALSE(switch_install);
  EXPECT_EQ(
      switch_install.error(),
      "Aucune installation automatique pour Switch : configure le chemin de ton émulateur dans Paramètres");
  // Refusing leaves the target folder empty: nothing was downloaded or written.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Engine, SpawnWithDefaultsRunsTheFileNamedEvenWithoutASlash) {
  TempFolder dir;
  lumavrik::testing::write_script(dir / "emu", "printf '%s\\n' \"$@\" > \"$0.args\"\n");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // With the working folder at dir and PATH holding only system folders, "emu" can only be the
  // script in dir. The script writes its arguments to emu.args in its own working folder.
  lumavrik::testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  auto child = engine_for(library::kDs)->spawn_with_defaults("emu", "/g/a.nds");
  // The working folder is put back right after spawning; the child keeps the one it started with.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait());
  // melonDS's default arguments are the game path alone.
  EXPECT_EQ(lumavrik::testing::read_file(dir / "emu.args"), "/g/a.nds\n");

  // A missing file fails before any process starts, with the same message build_command gives.
  auto missing = engine_for(library::kDs)->spawn_with_defaults((dir / "absent").string(), "/g/a.nds");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "melonDS introuvable : installe-le automatiquement ou configure son chemin dans Paramètres");
}

}  // namespace
}  // namespace lumavrik::engines
