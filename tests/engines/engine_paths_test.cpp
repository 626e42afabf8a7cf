/*
 * Tests pick_path and the engine path setters against a temporary home and its settings file.
 * ScriptedDialogs replays one fixed answer and keeps every DialogOptions it was shown, so tests
 * can check the dialog kind and that no title, filter or default name was passed. The cases show
 * which Settings field each system id writes to and that an invalid UTF-8 byte is stored as
 * U+FFFD. They also show that an unknown field is refused only after the dialog, and that an
 * installed emulator fills siblings whose stored path is blank.
 */
#include "engines/engine_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "settings/settings_commands.hpp"
#include "settings/settings_file.hpp"
#include "support/stored_settings.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;
using lumavrik::testing::TempHome;
using lumavrik::testing::store_settings;
using lumavrik::testing::stored_settings;
using settings::Settings;
using settings::settings_path;

// Answers from a script and records what was asked.
class ScriptedDialogs final : public Dialogs {
 public:
  // The same answer is returned on every call; nullopt stands for a cancelled dialog.
  explicit ScriptedDialogs(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  Result<std::optional<std::string>> show(const DialogOptions& options) override {
    // Options are recorded before answering, so asked grows by one per call.
    asked.push_back(options);
    return answer_;
  }
  std::vector<DialogOptions> asked;

 private:
  std::optional<std::string> answer_;
};

TEST(PickPath, StoresTheChosenPathInTheFieldOfItsSystem) {
  struct Case {
    std::string field;
    DialogKind kind;
    // Reads back the field this case's system writes to: the engine_paths map for ps2, and a
    // dedicated member for each of the others.
    std::function<std::optional<std::string>(const Settings&)> stored;
  };
  const std::vector<Case> cases = {
      {"ps2", DialogKind::OpenFile,
       [](const Settings& s) {
         auto it = s.engine_paths.find("ps2");
         return it == s.engine_paths.end() ? std::nullopt : std::optional(it->second);
       }},
      {"gamecube_wii", DialogKind::OpenFile, [](const Settings& s) { return s.dolphin_path; }},
      {"ds", DialogKind::OpenFile, [](const Settings& s) { return s.melonds_path; }},
      {"switch", DialogKind::OpenFile, [](const Settings& s) { return s.switch_path; }},
      {"android_sdk_path", DialogKind::OpenFolder, [](const Settings& s) { return s.android_sdk_path; }},
  };
  for (const auto& c : cases) {
    // A fresh home per case, so each case reads back only what it wrote itself.
    TempHome home;
    // The trailing 0xff byte is not valid UTF-8. The expectations below show it is both returned
    // and stored as U+FFFD.
    ScriptedDialogs dialogs("/chosen/path\xff");
    auto picked = pick_path(c.field, dialogs);
    ASSERT_TRUE(picked) << c.field << ": " << picked.error();
    EXPECT_EQ(*picked, "/chosen/path\uFFFD") << c.field;
    EXPECT_EQ(c.stored(stored_settings()), "/chosen/path\uFFFD") << c.field;
    ASSERT_EQ(dialogs.asked.size(), 1u);
    // android_sdk_path asks for a folder; every system field asks for a file.
    EXPECT_EQ(dialogs.asked[0].kind, c.kind) << c.field;
    EXPECT_TRUE(dialogs.asked[0].title.empty() && dialogs.asked[0].filters.empty() &&
                dialogs.asked[0].default_name.empty());
  }
}

TEST(PickPath, AFieldNamingNoSystemIsRefusedAfterTheChoiceAndACancelAnswersNothing) {
  TempHome home;
  // Field names are matched case-sensitively, and the empty name is refused as well.
  for (std::string field : {"PS2", "", "android_SDK_path"}) {
    ScriptedDialogs chose("/x");
    auto picked = pick_path(field, chose);
    ASSERT_FALSE(picked) << field;
    EXPECT_EQ(picked.error(), "Champ inconnu");
    // The dialog was still shown, as a file picker, before the field was rejected.
    EXPECT_EQ(chose.asked.at(0).kind, DialogKind::OpenFile);

    ScriptedDialogs cancelled(std::nullopt);
    auto nothing = pick_path(field, cancelled);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, std::nullopt);
  }
  // Neither the refused choices nor the cancels created a settings file.
  EXPECT_FALSE(fs::exists(*settings_path()));
}

TEST(EnginePathUpdaters, AnInstalledEmulatorAlsoServesItsSiblingsThatHaveNoUsablePath) {
  TempHome home;
  struct Case {
    library::SystemId installed;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
  };
  const auto gba = *library::system_by_id("gba");
  const auto ps2 = *library::system_by_id("ps2");
  // A whitespace-only gb path counts as unusable and is replaced. A non-blank gb path is kept even
  // though that file does not exist. ps2 has no sibling, so only its own entry is written.
  const std::vector<Case> cases = {
      {gba, {}, {{"gba", "/mgba"}, {"gb", "/mgba"}}},
      {gba, {{"gb", " \t"}}, {{"gba", "/mgba"}, {"gb", "/mgba"}}},
      {gba, {{"gb", "/elsewhere/missing"}}, {{"gba", "/mgba"}, {"gb", "/elsewhere/missing"}}},
      {ps2, {}, {{"ps2", "/mgba"}}},
  };
  for (const auto& c : cases) {
    Settings before;
    before.engine_paths = c.before;
    store_settings(before);
    // The returned settings are what was written; they are compared with the file read back below.
    auto written = store_installed_engine_path(c.installed, "/mgba");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->engine_paths, c.after);
    EXPECT_EQ(stored_settings().engine_paths, c.after);
  }
}

TEST(EnginePathUpdaters, PathsAreStoredExactlyAsGivenEvenEmpty) {
  Settings settings;
  // An empty path still overwrites the dedicated Switch field, and the spaces around the n64 path
  // are not trimmed.
  set_engine_path(settings, library::kSwitch, "");
  set_engine_path(settings, *library::system_by_id("n64"), "  /rmg  ");
  EXPECT_EQ(settings.switch_path, "");
  EXPECT_EQ(settings.engine_paths.at("n64"), "  /rmg  ");

  TempHome home;
  // Converting the filesystem path turns the invalid 0xfe byte into U+FFFD in the stored text.
  ASSERT_TRUE(store_engine_path(library::kDs, fs::path("/emu/melon\xfe")));
  EXPECT_EQ(stored_settings().melonds_path, "/emu/melon\uFFFD");
  ASSERT_TRUE(settings::store_android_sdk_path("/sdk"));
  EXPECT_EQ(stored_settings().android_sdk_path, "/sdk");
  // Storing the SDK path afterwards leaves the melonDS path already in the file untouched.
  EXPECT_EQ(stored_settings().melonds_path, "/emu/melon\uFFFD");
}

}  // namespace
}  // namespace lumavrik::engines
