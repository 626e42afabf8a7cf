/*
 * Tests the SDK helpers in sdk_tools: the pure parsers and path builders first, then the lookups
 * that read the settings file and the environment, then the Java choice and run_sdk_tool. FakeSdk
 * supplies a private home whose settings file and ANDROID_HOME, ANDROID_SDK_ROOT and JAVA_HOME
 * variables each test sets itself, plus fake tool scripts. JavaChoiceTest builds Java folders in a
 * temporary folder and passes them as JavaPlaces. RunSdkTool writes a script per test and runs it
 * with options_, so a test must change options_ before calling run.
 */
#include "android/sdk_tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "android/fake_sdk.hpp"

namespace lumavrik::android {
namespace {

namespace fs = std::filesystem;
using lumavrik::testing::FakeSdk;
using lumavrik::testing::ScopedEnv;
using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;
using lumavrik::testing::write_script;

// Only the first run of digits counts, so "jdk1.8.0_292" gives 1 and "zulu21.30..." gives 21. No
// digits gives 0, and so does a run past the 32-bit range: 4294967295 is kept but 4294967296 is
// not.
TEST(LeadingNumber, ReadsTheFirstRunOfDigits) {
  struct Case {
    const char* text;
    std::uint32_t number;
  };
  for (auto [text, number] : {
           Case{"jdk-17.0.2", 17},
           Case{"jdk-21.0.1+12", 21},
           Case{"zulu21.30.15-ca-jdk21.0.1-win_x64", 21},
           Case{"jdk1.8.0_292", 1},
           Case{"LibericaJDK-17", 17},
           Case{"java-17-openjdk-amd64", 17},
           Case{"jre", 0},
           Case{"", 0},
           Case{"jdk-4294967295", 4294967295u},
           Case{"jdk-4294967296", 0},
           Case{"jdk-99999999999999999999", 0},
       })
    EXPECT_EQ(leading_number(text), number) << text;
}

// The value is trimmed before the checks, so "  -avd" is refused for its leading dash. Spaces,
// dots, semicolons and parentheses inside a value pass. Slashes, colons, quotes, tabs and
// non-ASCII letters fail, and so do values that are blank or longer than 128 characters.
TEST(CheckAvdField, AnswersTheTrimmedValueOrNamesTheField) {
  struct Case {
    std::string value;
    std::optional<std::string> answer;  // nullopt: refused
  };
  for (const auto& [value, answer] : {
           Case{"  Pixel_7 API 34  ", "Pixel_7 API 34"},
           Case{"system-images;android-34;google_apis_playstore;x86_64",
                "system-images;android-34;google_apis_playstore;x86_64"},
           Case{"pixel_7.pro", "pixel_7.pro"},
           Case{"4in WVGA (Nexus S)", "4in WVGA (Nexus S)"},  // real device ids of avdmanager
           Case{"3.2in HVGA slider (ADP1)", "3.2in HVGA slider (ADP1)"},
           Case{std::string(128, 'a'), std::string(128, 'a')},
           Case{"", std::nullopt},
           Case{"   ", std::nullopt},
           Case{"-n", std::nullopt},
           Case{"  -avd", std::nullopt},
           Case{"a/b", std::nullopt},
           Case{"a:b", std::nullopt},
           Case{"a\"b", std::nullopt},
           Case{"a'b", std::nullopt},
           Case{"Téléphone", std::nullopt},
           Case{"a\tb", std::nullopt},
           Case{std::string(129, 'a'), std::nullopt},
       }) {
    // The field name passed here starts the error message; the last line checks this again with a
    // different name.
    auto checked = check_avd_field("Nom", value);
    if (answer) {
      ASSERT_TRUE(checked) << value << ": " << checked.error();
      EXPECT_EQ(*checked, answer);
    } else {
      ASSERT_FALSE(checked) << value;
      EXPECT_EQ(checked.error(), "Nom invalide : caractères non autorisés");
    }
  }
  EXPECT_EQ(check_avd_field("Paquet", "x/y").error(), "Paquet invalide : caractères non autorisés");
}

// Plain joins below the SDK folder, with no executable extension added.
TEST(ToolPaths, LieBelowTheSdkFolderWithoutExtensions) {
  EXPECT_EQ(avdmanager_path("/sdk"), "/sdk/cmdline-tools/latest/bin/avdmanager");
  EXPECT_EQ(sdkmanager_path("/sdk"), "/sdk/cmdline-tools/latest/bin/sdkmanager");
  EXPECT_EQ(adb_path("/sdk"), "/sdk/platform-tools/adb");
  EXPECT_EQ(emulator_path("/sdk"), "/sdk/emulator/emulator");
}

// A blank setting or environment value is skipped like an absent one, while a value that is kept
// is returned untrimmed. An ANDROID_HOME that is not valid UTF-8 also falls through to
// ANDROID_SDK_ROOT.
TEST(AndroidSdkRoot, TakesTheSettingThenAndroidHomeThenAndroidSdkRoot) {
  FakeSdk sdk;
  struct Case {
    std::optional<std::string> setting, home, root;
    const char* answer;  // nullptr: not found
  };
  for (const auto& [setting, home, root, answer] : {
           Case{"/set", "/home", "/root", "/set"},
           Case{"  ", "/home", "/root", "/home"},
           Case{std::nullopt, "/home", "/root", "/home"},
           Case{std::nullopt, " \t", "/root", "/root"},
           Case{" /with space", std::nullopt, std::nullopt, " /with space"},  // as stored, not trimmed
           Case{std::nullopt, "\xff/bad", "/root", "/root"},                  // not valid UTF-8
           Case{std::nullopt, std::nullopt, " ", nullptr},
       }) {
    // An empty setting stands for "no setting", so every case rewrites the settings file.
    if (setting)
      sdk.configure(*setting);
    else
      sdk.configure("");
    // Both variables are set again for each case, so no case depends on the one before.
    ScopedEnv home_env("ANDROID_HOME", home);
    ScopedEnv root_env("ANDROID_SDK_ROOT", root);
    auto found = android_sdk_root();
    if (answer) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, answer);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "SDK Android introuvable : choisis son dossier sur la page Android");
    }
  }
}

// An unreadable settings file ends the lookup with the reader's own error, even though
// ANDROID_HOME would have answered.
TEST(AndroidSdkRoot, AnswersTheSettingsErrorWhenTheFileCannotBeRead) {
  FakeSdk sdk;
  auto path = settings::settings_path();
  ASSERT_TRUE(path);
  write_file(*path, "{\"android_sdk_path\": \"\xff\"}");
  ScopedEnv home_env("ANDROID_HOME", "/home");
  auto found = android_sdk_root();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "stream did not contain valid UTF-8");
}

// When the tool file exists, its path below cmdline-tools/latest/bin is returned.
TEST(CmdlineTool, NamesThePackageWhenTheSdkHasNoCommandLineTools) {
  FakeSdk sdk;
  auto avdmanager = sdk.sdk() / "cmdline-tools" / "latest" / "bin" / "avdmanager";
  EXPECT_EQ(cmdline_tool(sdk.sdk().string(), CmdlineTool::Avdmanager).value_or(""), avdmanager);

  // Android Studio's own SDK: platform-tools and the emulator, no command-line tools.
  fs::remove_all(sdk.sdk() / "cmdline-tools");
  // Without cmdline-tools, both tools fail with the same install hint, followed by a blank line.
  for (auto tool : {CmdlineTool::Avdmanager, CmdlineTool::Sdkmanager}) {
    auto found = cmdline_tool(sdk.sdk().string(), tool);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with(
        "Outils en ligne de commande absents du SDK Android : installe le paquet « Android SDK Command-line "
        "Tools (latest) » (cmdline-tools;latest) depuis Android Studio > SDK Manager > SDK Tools.\n\n"))
        << found.error();
  }
  // The message ends by naming the missing file. A folder without platform-tools or emulator is
  // not treated as an SDK, so its path is still returned and the failed start reports the missing
  // file.
  EXPECT_TRUE(cmdline_tool(sdk.sdk().string(), CmdlineTool::Avdmanager)
                  .error()
                  .ends_with("\n\n" + avdmanager.string() + " introuvable."));
  // A folder that is no SDK at all is left to the tool's start, which names the missing file.
  EXPECT_EQ(cmdline_tool((sdk.root() / "nothing").string(), CmdlineTool::Sdkmanager).value_or(""),
            sdk.root() / "nothing" / "cmdline-tools" / "latest" / "bin" / "sdkmanager");
}

// Java folders made by the test: bin/java is an empty regular file.
class JavaChoiceTest : public ::testing::Test {
 protected:
  // Only the existence of bin/java as a regular file is needed, so it is left empty.
  fs::path java_folder(const fs::path& relative) const {
    write_file(root_ / relative / "bin" / "java", "");
    return root_ / relative;
  }

  JavaChoice choose(const platform::Environment& env = {}) const { return choose_java_home(env, places_); }

  TempFolder root_;
  // The first list holds Android Studio runtimes in order of preference; the second holds vendor
  // folders whose subfolders are candidates.
  JavaPlaces places_{{root_ / "opt-jbr", root_ / "home-jbr"}, {root_ / "vendorA", root_ / "vendorB"}};
};

// A valid inherited JAVA_HOME wins even though opt-jbr would also qualify.
TEST_F(JavaChoiceTest, KeepsAnInheritedJavaHomeThatNamesAJavaFolder) {
  auto own = java_folder("own");
  java_folder("opt-jbr");
  EXPECT_EQ(choose({{"JAVA_HOME", own.string()}}).kind, JavaChoice::Kind::Inherited);
}

// A directory at bin/java is refused. Since opt-jbr has no java, the second runtime is chosen.
TEST_F(JavaChoiceTest, ReplacesAnInheritedJavaHomeThatIsNoJavaFolder) {
  fs::create_directories(root_ / "notjava" / "bin" / "java");  // a folder named java does not count
  java_folder("home-jbr");
  auto choice = choose({{"JAVA_HOME", (root_ / "notjava").string()}});
  EXPECT_EQ(choice.kind, JavaChoice::Kind::Chosen);
  EXPECT_EQ(choice.folder, root_ / "home-jbr");
}

// The first listed runtime beats both the second one and a newer vendor JDK.
TEST_F(JavaChoiceTest, PrefersTheFirstAndroidStudioRuntime) {
  java_folder("opt-jbr");
  java_folder("home-jbr");
  java_folder("vendorA/jdk-21");
  EXPECT_EQ(choose().folder, root_ / "opt-jbr");
}

// Each case uses a fresh folder. A candidate needs a leading number of 17 or more. Names are
// ordered by bytes, so "jdk-17.0.9" beats "jdk-17.0.10". On equal names the later vendor folder
// wins, and with no candidate at all the inherited value is removed.
TEST_F(JavaChoiceTest, TakesTheNewestVendorJavaOfSeventeenOrMore) {
  struct Case {
    std::vector<const char*> folders;
    const char* winner;  // nullptr: none
  };
  for (const auto& [folders, winner] : {
           Case{{"vendorA/jdk-11.0.20", "vendorA/jdk-17.0.8"}, "vendorA/jdk-17.0.8"},
           Case{{"vendorA/jdk-11.0.20", "vendorA/jre1.8.0_381"}, nullptr},
           Case{{"vendorA/jdk-17.0.10", "vendorA/jdk-17.0.9"}, "vendorA/jdk-17.0.9"},  // bytes, not numbers
           Case{{"vendorA/jdk-17", "vendorB/jdk-17"}, "vendorB/jdk-17"},
           Case{{"vendorA/jdk-21", "vendorB/jdk-17"}, "vendorA/jdk-21"},
           Case{{"vendorA/jdk-16"}, nullptr},
       }) {
    TempFolder fresh;
    JavaPlaces places{{}, {fresh / "vendorA", fresh / "vendorB", fresh / "missing"}};
    for (auto folder : folders) write_file(fresh / folder / "bin" / "java", "");
    // jdk-99 has the highest number but no bin/java, so it must be ignored; the "missing" vendor
    // folder must not stop the scan either.
    fs::create_directories(fresh / "vendorA" / "jdk-99");  // no bin/java
    auto choice = choose_java_home({}, places);
    if (winner) {
      EXPECT_EQ(choice.kind, JavaChoice::Kind::Chosen);
      EXPECT_EQ(choice.folder, fresh / winner);
    } else {
      EXPECT_EQ(choice.kind, JavaChoice::Kind::Removed);
    }
  }
}

// The link is accepted and the chosen path keeps the link's name rather than its target.
TEST_F(JavaChoiceTest, FollowsLinksToJavaFolders) {
  auto real = java_folder("real-jdk");
  fs::create_directories(root_ / "vendorA");
  fs::create_directory_symlink(real, root_ / "vendorA" / "jdk-22");
  EXPECT_EQ(choose().folder, root_ / "vendorA" / "jdk-22");
}

// Relies on the machine having a JDK 17 or newer under /usr/lib/jvm.
TEST(JavaChoice, FindsTheSystemsOpenJdk) {
  auto choice = choose_java_home({}, JavaPlaces{{}, {"/usr/lib/jvm"}});
  ASSERT_EQ(choice.kind, JavaChoice::Kind::Chosen);
  EXPECT_EQ(choice.folder.parent_path(), "/usr/lib/jvm");
  EXPECT_GE(leading_number(choice.folder.filename().string()), 17u);
}

// run_sdk_tool against scripts made here.
class RunSdkTool : public ::testing::Test {
 protected:
  // Every call overwrites the same script path.
  fs::path tool(const std::string& body) const { return write_script(sdk_.root() / "bin" / "tool", body); }

  Result<std::string> run(const fs::path& program, const std::vector<std::string>& args = {}) const {
    return run_sdk_tool(program, args, options_);
  }

  FakeSdk sdk_;
  // With no places, no Java folder is found unless a test sets them.
  SdkToolOptions options_{.java = JavaPlaces{}};
};

// Leading spaces and the trailing newline are kept. The invalid byte \377 becomes U+FFFD (EF BF
// BD), and "noise" on standard error is dropped.
TEST_F(RunSdkTool, AnswersStandardOutputUntrimmedAndDropsStandardErrorOnSuccess) {
  auto program = tool("printf '  a\\n\\377 b \\n'; echo noise >&2; read x && echo got-input\nexit 0\n");
  auto ran = run(program);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, "  a\n\xEF\xBF\xBD b \n");  // no input: `read` meets end of file
}

TEST_F(RunSdkTool, PassesArgumentsAsTheyAre) {
  auto program = tool("for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  // Arguments reach the tool without a shell: the empty string stays, and "$HOME" and ";x" arrive
  // literally.
  auto ran = run(program, {"create", "a b", "", "$HOME", ";x"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, "[create][a b][][$HOME][;x]");
}

// The message is the hint, a blank line, the program and its code, then trimmed standard output
// and standard error joined by a newline. Blank streams are dropped, for example "  out  \n" with
// "  \n" shows "out", and "(aucune sortie)" stands for both being blank.
TEST_F(RunSdkTool, BuildsTheFailureMessageWithTheHintOfTheOutput) {
  struct Case {
    const char* out;
    const char* err;
    int code;
    const char* hint;
    const char* shown;
  };
  const char* no_java =
      "Java introuvable : installez un JDK 17 ou plus récent (ou Android Studio), ou corrigez la variable "
      "d'environnement JAVA_HOME.";
  const char* old_java = "Java trop ancien : les outils Android exigent un JDK 17 ou plus récent.";
  const char* licences =
      "Licences du SDK Android non acceptées : lancez une fois « sdkmanager --licenses » ou Android Studio.";
  const char* generic =
      "L'outil du SDK Android a échoué. Vérifiez l'installation du SDK (Android Studio > SDK Manager).";
  for (const auto& [out, err, code, hint, shown] : {
           Case{"", "", 1, generic, "(aucune sortie)"},
           Case{"", "  ERROR: JAVA_HOME is set to an invalid directory\n", 1, no_java,
                "ERROR: JAVA_HOME is set to an invalid directory"},
           Case{"", "no 'java' command could be found in your PATH.", 1, no_java,
                "no 'java' command could be found in your PATH."},
           Case{"Exception: java.lang.UnsupportedClassVersionError: x\n", "Licence not accepted\n", 1,
                old_java, "Exception: java.lang.UnsupportedClassVersionError: x\nLicence not accepted"},
           Case{"  out  \n", "  \n", 3, generic, "out"},
           Case{"Skipping following packages as the license is not accepted:\n", "", 1, licences,
                "Skipping following packages as the license is not accepted:"},
           Case{"", "java_home", 255, generic, "java_home"},  // the markers are case-sensitive
       }) {
    sdk_.reply("avdmanager", out, err, code);
    auto program = sdk_.sdk() / "cmdline-tools" / "latest" / "bin" / "avdmanager";
    auto ran = run(program);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), std::string(hint) + "\n\n" + program.string() + " a échoué (code " +
                               std::to_string(code) + ") :\n" + shown);
  }
}

// SIGKILL is reported as 128 + 9 = 137, the shell's convention.
TEST_F(RunSdkTool, ReportsAChildKilledBySignalWithItsCode) {
  auto program = tool("kill -9 $$\n");
  auto ran = run(program);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().find("a échoué (code 137) :\n(aucune sortie)"), std::string::npos) << ran.error();
}

// The start failure carries the operating system's error text and number.
TEST_F(RunSdkTool, ReportsAToolThatCannotStart) {
  auto ran = run(sdk_.root() / "missing" / "avdmanager");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "Échec d'exécution de " + (sdk_.root() / "missing" / "avdmanager").string() +
                             " : No such file or directory (os error 2)");
}

// exec makes sleep replace the shell. The check under ten seconds proves the 200 ms timeout
// stopped it rather than waiting 30 s, and 200 ms is printed as 0.2 seconds.
TEST_F(RunSdkTool, StopsAToolThatOutlivesItsTimeout) {
  auto program = tool("echo partial\nexec sleep 30\n");
  options_.timeout = std::chrono::milliseconds(200);
  auto started = std::chrono::steady_clock::now();
  auto ran = run(program);
  ASSERT_FALSE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(ran.error(), program.string() + " ne répond pas : arrêté après 0.2 secondes sans réponse.");
}

// Half a million lines exceed the 4 MiB limit, so even a successful listing is refused whole.
TEST_F(RunSdkTool, AListingPastTheOutputLimitIsRefusedAndAFailureQuotesOnlyItsLastLines) {
  // About 11 MB of AVD lines: read whole, it would grow the program and flood the page.
  auto endless = tool("seq -f '    Name: avd_%g' 1 500000\n");
  auto listed = run(endless, {"list", "avd"});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            "Sortie de " + endless.string() + " trop longue (plus de 4 Mio) : réponse ignorée.");

  // A failure after as much output: the hint still comes from the whole kept text, the message
  // quotes only the end.
  auto failing = tool(
      "echo 'ERROR: JAVA_HOME is set to an invalid directory' >&2\nseq 1 1500000\n"
      "echo 'the last words' >&2\nexit 1\n");
  // The hint still comes from the first standard-error line, while the quote keeps only the end,
  // marked by "[…]". That end shows standard output before standard error and stays under 16 KiB.
  auto ran = run(failing);
  ASSERT_FALSE(ran);
  const auto& message = ran.error();
  EXPECT_LT(message.size(), 16u * 1024) << message.size();
  EXPECT_TRUE(message.starts_with("Java introuvable")) << message.substr(0, 200);
  EXPECT_NE(message.find(" a échoué (code 1) :\n[…]\n"), std::string::npos) << message.substr(0, 400);
  EXPECT_TRUE(
      message.ends_with("1499999\n1500000\nERROR: JAVA_HOME is set to an invalid directory\nthe last words"))
      << message.substr(message.size() - 200);
}

// The studio runtime is offered first, yet a valid inherited "own" folder is kept. The inherited
// "empty" folder has no java, so studio replaces it. With no places left, JAVA_HOME is removed
// from the tool's environment entirely.
TEST_F(RunSdkTool, GivesTheToolTheJavaHomeItChose) {
  TempFolder java;
  write_file(java / "studio" / "bin" / "java", "");
  write_file(java / "own" / "bin" / "java", "");
  fs::create_directories(java / "empty");
  auto program = tool("echo \"${JAVA_HOME-(unset)}\"\n");

  {
    ScopedEnv env("JAVA_HOME", (java / "own").string());
    options_.java = JavaPlaces{{java / "studio"}, {}};
    EXPECT_EQ(run(program).value_or(""), (java / "own").string() + "\n");
  }
  {
    ScopedEnv env("JAVA_HOME", (java / "empty").string());
    EXPECT_EQ(run(program).value_or(""), (java / "studio").string() + "\n");
    options_.java = JavaPlaces{};
    EXPECT_EQ(run(program).value_or(""), "(unset)\n");  // the useless inherited value is removed
  }
}

// Needs a real JDK under /usr/lib/jvm. Success yields empty output because the version text goes
// to standard error, which is dropped.
TEST_F(RunSdkTool, LetsAToolRunTheSystemsJava) {
  // What the real tools do with the JAVA_HOME they are given.
  auto program = tool("exec \"$JAVA_HOME/bin/java\" -version\n");
  options_.java = JavaPlaces{{}, {"/usr/lib/jvm"}};
  auto ran = run_sdk_tool(program, {}, options_);
  ASSERT_TRUE(ran) << ran.error();  // java -version writes to standard error only
  EXPECT_EQ(*ran, "");
}

}  // namespace
}  // namespace lumavrik::android
