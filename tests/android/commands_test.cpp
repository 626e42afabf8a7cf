/*
 * Tests the Android commands against a FakeSdk whose tools record each call as its arguments, each
 * followed by '|', so "avdmanager list avd" shows as "list|avd|". Those commands list, create,
 * delete and launch AVDs, install images and APKs, and find and stop running emulators. Failures
 * are checked as the exact French messages the commands return, and several tests fix which check
 * comes first. RealAdb swaps in the machine's adb, with its server on a free loopback port.
 * RealAdbConsoles keeps the fake device listing but sends console traffic through the real adb to
 * FakeConsole instances, to test authentication refusals and a shared time limit.
 */
#include "android/commands.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "android/fake_console.hpp"
#include "android/fake_sdk.hpp"
#include "platform/process.hpp"

namespace lumavrik::android {
namespace {

namespace fs = std::filesystem;
using lumavrik::testing::eventually;
using lumavrik::testing::FakeConsole;
using lumavrik::testing::FakeSdk;
using lumavrik::testing::process_state;
using lumavrik::testing::ScopedEnv;
using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;
using lumavrik::testing::write_script;
using Calls = std::vector<std::string>;

// The message every command gives when no SDK folder is configured; configure("") and configure("
// ") both lead to it.
constexpr const char* kNoSdk = "SDK Android introuvable : choisis son dossier sur la page Android";

class AndroidCommands : public ::testing::Test {
 protected:
  // Each test starts from a configured fake SDK; tests pass an empty or blank path to configure to
  // have none.
  void SetUp() override { sdk_.configure(); }

  // Two emulators and a phone attached; the second emulator is still booting.
  void two_running() const {
    // An adb-style listing: a heading, then serial, tab, state per line; emulator-5556 is offline,
    // and only emulator-5554 and emulator-5558 get names.
    sdk_.set_devices(
        "List of devices attached\n"
        "emulator-5554\tdevice\n"
        "R58M12345\tdevice\n"
        "emulator-5556\toffline\n"
        "emulator-5558\tdevice\n\n");
    // The console's reply to a name query: the AVD name line, then OK, with CRLF endings.
    sdk_.set_name("emulator-5554", "Pixel_7\r\nOK\r\n");
    sdk_.set_name("emulator-5558", "Tablet\r\nOK\r\n");
  }

  FakeSdk sdk_;
};

TEST_F(AndroidCommands, ListsTheToolsRecordsInTheirOrder) {
  sdk_.reply("avdmanager", testing::kAvdListing);
  auto avds = list_avds();
  ASSERT_TRUE(avds) << avds.error();
  ASSERT_EQ(avds->size(), 2u);
  EXPECT_EQ((*avds)[0].name, "Pixel_7");
  EXPECT_EQ((*avds)[1].name, "Tablet");  // not the broken device listed after it

  sdk_.reply("avdmanager", testing::kDeviceListing);
  auto devices = list_device_definitions();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ(devices->size(), 3u);
  // One avdmanager call per listing, arguments in order.
  EXPECT_EQ(sdk_.calls("avdmanager"), (Calls{"list|avd|", "list|device|"}));

  sdk_.reply("sdkmanager", testing::kImageListing);
  auto images = list_system_images();
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(images->size(), 3u);
  // The older sdkmanager output format parses to the same three images, the first marked
  // installed.
  sdk_.reply("sdkmanager", testing::kOldImageListing);
  images = list_system_images();
  ASSERT_TRUE(images) << images.error();
  ASSERT_EQ(images->size(), 3u);
  EXPECT_TRUE((*images)[0].installed);
  EXPECT_EQ(sdk_.calls("sdkmanager"), (Calls{"--list|", "--list|"}));
}

// All six SDK commands must name the missing package in their error.
TEST_F(AndroidCommands, AnSdkWithoutCommandLineToolsNamesThePackageToInstall) {
  // What Android Studio installs by default: platform-tools and the emulator only.
  fs::remove_all(sdk_.sdk() / "cmdline-tools");
  const std::string package = "« Android SDK Command-line Tools (latest) » (cmdline-tools;latest)";
  // Turns a success into "(no error)" so a command that succeeds still shows in the failure
  // message.
  auto error_of = [](const auto& result) {
    return result ? std::string("(no error)") : std::string(result.error());
  };
  // All six calls run while the vector is built, before the loop checks any message.
  for (const auto& [command, error] : std::vector<std::pair<const char*, std::string>>{
           {"list_avds", error_of(list_avds())},
           {"list_device_definitions", error_of(list_device_definitions())},
           {"list_system_images", error_of(list_system_images())},
           {"create_avd",
            error_of(create_avd("Phone", "system-images;android-34;default;x86_64", "pixel_7"))},
           {"delete_avd", error_of(delete_avd("Phone"))},
           {"install_system_image",
            error_of(install_system_image("system-images;android-34;default;x86_64"))},
       }) {
    EXPECT_NE(error.find(package), std::string::npos) << command << ": " << error;
  }
  // The user's own mistakes still come first.
  EXPECT_EQ(create_avd("a/b", "x", "y").error(), "Nom invalide : caractères non autorisés");
}

// A tool that exits 1 with Java's class-version error is reported as a Java too old, not as a raw
// failure.
TEST_F(AndroidCommands, ListingsAnswerTheToolsFailure) {
  sdk_.reply("sdkmanager", "", "Exception in thread \"main\" java.lang.UnsupportedClassVersionError: x\n", 1);
  auto images = list_system_images();
  ASSERT_FALSE(images);
  EXPECT_TRUE(images.error().starts_with("Java trop ancien")) << images.error();

  // A blank SDK path counts as no SDK for each listing.
  sdk_.configure("  ");
  EXPECT_EQ(list_avds().error(), kNoSdk);
  EXPECT_EQ(list_device_definitions().error(), kNoSdk);
  EXPECT_EQ(list_system_images().error(), kNoSdk);
}

// A JAVA_HOME holding bin/java passes through to avdmanager as is, and adb is given the same one.
TEST_F(AndroidCommands, ToolsGetTheJavaHomeChosenForThem) {
  TempFolder java;
  write_file(java / "jdk" / "bin" / "java", "");
  {
    // ScopedEnv sets the variable for this block only.
    ScopedEnv env("JAVA_HOME", (java / "jdk").string());
    ASSERT_TRUE(list_avds());
    ASSERT_TRUE(running_avds());
  }
  {
    ScopedEnv env("JAVA_HOME", (java / "nothing").string());
    ASSERT_TRUE(list_avds());
  }
  // Two avdmanager calls, one per block; running_avds calls only adb.
  auto homes = sdk_.java_homes("avdmanager");
  ASSERT_EQ(homes.size(), 2u);
  EXPECT_EQ(homes[0], (java / "jdk").string());
  EXPECT_NE(homes[1], (java / "nothing").string());  // replaced by a Java found on the machine, or removed
  EXPECT_EQ(sdk_.java_homes("adb"), (Calls{(java / "jdk").string()}));
}

// The fields are checked in order name, package, device, each error naming the first bad one, and
// none of these reaches avdmanager.
TEST_F(AndroidCommands, CreateChecksTheSdkThenEachFieldInTurn) {
  EXPECT_EQ(create_avd("bad/name", "bad/pkg", "bad/dev").error(), "Nom invalide : caractères non autorisés");
  EXPECT_EQ(create_avd("ok", "bad/pkg", "bad/dev").error(), "Paquet invalide : caractères non autorisés");
  EXPECT_EQ(create_avd("ok", "system-images;a;b;x86_64", "-d").error(),
            "Appareil invalide : caractères non autorisés");
  EXPECT_TRUE(sdk_.calls("avdmanager").empty());

  // Fields are trimmed at both ends but inner spaces stay: "  My Phone " is passed as "My Phone".
  auto created = create_avd("  My Phone ", " system-images;android-34;google_apis;x86_64 ", "pixel_7");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(sdk_.calls("avdmanager"),
            (Calls{"create|avd|-n|My Phone|-k|system-images;android-34;google_apis;x86_64|-d|pixel_7|"}));

  // avdmanager's own device ids hold parentheses; they reach it as one argument.
  ASSERT_TRUE(create_avd("Nexus_S", "system-images;android-34;default;x86_64", "4in WVGA (Nexus S)"));
  EXPECT_EQ(sdk_.calls("avdmanager").back(),
            "create|avd|-n|Nexus_S|-k|system-images;android-34;default;x86_64|-d|4in WVGA (Nexus S)|");

  // With no SDK, even an invalid name gets kNoSdk: the SDK is looked up before the fields are
  // checked.
  sdk_.configure("");
  EXPECT_EQ(create_avd("bad/name", "x", "y").error(), kNoSdk);
}

// The name is trimmed before the call; a name beginning with a dash is refused.
TEST_F(AndroidCommands, DeletePassesTheTrimmedNameAndAnswersTheToolsFailure) {
  ASSERT_TRUE(delete_avd(" Pixel_7 "));
  EXPECT_EQ(sdk_.calls("avdmanager"), (Calls{"delete|avd|-n|Pixel_7|"}));
  EXPECT_EQ(delete_avd("-rf").error(), "Nom invalide : caractères non autorisés");

  sdk_.reply("avdmanager", "", "Error: There is no Android Virtual Device named 'Gone'.\n", 1);
  auto deleted = delete_avd("Gone");
  ASSERT_FALSE(deleted);
  // The message ends with the tool's exit code and its stderr, trailing newline dropped.
  EXPECT_TRUE(deleted.error().ends_with(
      "a échoué (code 1) :\nError: There is no Android Virtual Device named 'Gone'."))
      << deleted.error();
}

// A package holding a space or a slash is refused before sdkmanager runs.
TEST_F(AndroidCommands, InstallingAnImageAnswersTheLicenceHint) {
  EXPECT_EQ(install_system_image("system-images;a b/c").error(),
            "Paquet invalide : caractères non autorisés");
  // sdkmanager printing its licence prompt on stdout and exiting 1 means the licences are not
  // accepted.
  sdk_.reply("sdkmanager",
             "License android-sdk-license:\nAccept? (y/N): Skipping following packages as the license is not "
             "accepted:\n"
             "Google APIs Intel x86_64 Atom System Image\n",
             "", 1);
  auto installed = install_system_image(" system-images;android-34;google_apis;x86_64 ");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Licences du SDK Android non acceptées")) << installed.error();
  // Exactly one install call, with the package trimmed.
  EXPECT_EQ(sdk_.calls("sdkmanager"), (Calls{"--install|system-images;android-34;google_apis;x86_64|"}));
}

// Replaces two_running's listing but keeps its names; of six lines, emulator-5550 is skipped as
// the heading, 5556 answers no name and 5560 only blanks, so three remain, Pixel_7 twice, in
// listing order.
TEST_F(AndroidCommands, RunningEmulatorsAreTheNamedInstancesInStateDevice) {
  two_running();
  sdk_.set_devices(
      "emulator-5550\tdevice\n"  // the first line is adb's heading, whatever it holds
      "emulator-5554\tdevice\n"
      "emulator-5556\tdevice\n"
      "emulator-5558\tdevice\n"
      "emulator-5560\tdevice\n"
      "emulator-5562\tdevice\n");
  sdk_.set_name("emulator-5550", "Hidden\r\nOK\r\n");
  sdk_.set_name("emulator-5556", "OK\r\n");
  sdk_.set_name("emulator-5560", "  \r\nOK\r\n");
  sdk_.set_name("emulator-5562", "Pixel_7\r\nOK\r\n");  // a second instance of one device
  auto running = list_running_emulators(AdbCalls(sdk_.sdk() / "platform-tools" / "adb"));
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(running->named,
            (std::vector<RunningEmulator>{
                {"emulator-5554", "Pixel_7"}, {"emulator-5558", "Tablet"}, {"emulator-5562", "Pixel_7"}}));
  EXPECT_EQ(running->refusal, std::nullopt);
  // running_avds gives only the names, in the same order, duplicates kept.
  EXPECT_EQ(running_avds().value_or(std::vector<std::string>{}), (Calls{"Pixel_7", "Tablet", "Pixel_7"}));
}

// The default limit is 30 seconds and the fake adb sleeps that long, so only the 200 ms limit
// passed here ends the call, shown in the message as 0.2 seconds.
TEST_F(AndroidCommands, AHungAdbEndsWithAMessage) {
  EXPECT_EQ(kAdbCommandLimit, std::chrono::seconds(30));
  // exec makes sleep the script's own process.
  write_script(sdk_.sdk() / "platform-tools" / "adb", "exec sleep 30\n");
  auto running = running_avds(std::chrono::milliseconds(200));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), (sdk_.sdk() / "platform-tools" / "adb").string() +
                                 " ne répond pas : arrêté après 0.2 secondes sans réponse.");
}

// Tablet now runs on emulator-5558 and emulator-5562; only the first in the listing is killed.
TEST_F(AndroidCommands, StopKillsTheFirstInstanceOfTheExactName) {
  two_running();
  sdk_.set_devices(
      "List of devices attached\nemulator-5554\tdevice\nemulator-5558\tdevice\nemulator-5562\tdevice\n");
  sdk_.set_name("emulator-5562", "Tablet\r\nOK\r\n");
  ASSERT_TRUE(stop_avd("Tablet"));
  auto calls = sdk_.calls("adb");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "-s|emulator-5558|emu|kill|");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-s|emulator-5562|emu|kill|"), 0);

  // Names match exactly: another case, a leading space or an unknown name each find no instance.
  for (const char* other : {"tablet", " Tablet", "Phone"})
    EXPECT_EQ(stop_avd(other).error(),
              std::string("Aucune instance en cours d'exécution pour l'AVD '") + other + "'");
}

// Path checks come before the SDK lookup: the .apk ending, then an absolute path, then an existing
// regular file; only a valid file reaches kNoSdk, and adb is never called.
TEST_F(AndroidCommands, InstallApkChecksThePathFirstThenTheRunningDevice) {
  two_running();
  sdk_.configure("");
  EXPECT_EQ(install_apk("Pixel_7", "/tmp/game.zip").error(),
            "Seuls les fichiers .apk peuvent être installés");
  // A trailing space leaves the path without its .apk ending, so it fails that check.
  EXPECT_EQ(install_apk("Pixel_7", "/tmp/game.apk ").error(),
            "Seuls les fichiers .apk peuvent être installés");
  // "-s.apk" passes the ending check but is relative.
  EXPECT_EQ(install_apk("Pixel_7", "-s.apk").error(),
            "Chemin de l'APK invalide : un chemin absolu est attendu");
  EXPECT_EQ(install_apk("Pixel_7", "game.apk").error(),
            "Chemin de l'APK invalide : un chemin absolu est attendu");
  EXPECT_EQ(install_apk("Pixel_7", (sdk_.root() / "dl" / "gone.apk").string()).error(),
            "Fichier APK introuvable : " + (sdk_.root() / "dl" / "gone.apk").string());
  // A folder named like an APK counts as missing.
  fs::create_directories(sdk_.root() / "dl" / "folder.apk");
  EXPECT_EQ(install_apk("Pixel_7", (sdk_.root() / "dl" / "folder.apk").string()).error(),
            "Fichier APK introuvable : " + (sdk_.root() / "dl" / "folder.apk").string());
  EXPECT_EQ(install_apk("Pixel_7", write_file(sdk_.root() / "dl" / "game.apk", "PK").string()).error(),
            kNoSdk);
  EXPECT_TRUE(sdk_.calls("adb").empty());

  sdk_.configure();
  // The ending check ignores case, so .APK is accepted, and the space in the file name stays
  // within one argument.
  auto game = write_file(sdk_.root() / "dl" / "My Game.APK", "PK\x03\x04").string();
  EXPECT_EQ(install_apk("Phone", game).error(), "L'AVD 'Phone' n'est pas démarré : lance-le d'abord");
  ASSERT_TRUE(install_apk("Tablet", game));
  // Installed on the serial running Tablet, with -r to replace an installed copy.
  EXPECT_EQ(sdk_.calls("adb").back(), "-s|emulator-5558|install|-r|" + game + "|");
  EXPECT_NE(sdk_.app_log_text().find("[INFO] APK installé sur Tablet : " + game + "\n"), std::string::npos)
      << sdk_.app_log_text();

  // With adb failing, the message ends with adb's own failure line.
  sdk_.fail_installs("adb: failed to install x.apk: Failure [INSTALL_FAILED_NO_MATCHING_ABIS]\n");
  auto failed = install_apk("Tablet", game);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().ends_with("Failure [INSTALL_FAILED_NO_MATCHING_ABIS]")) << failed.error();
}

// The name is trimmed, the emulator runs with host GPU and its output sent to /dev/null, and
// launch_avd returns without waiting for it to end.
TEST_F(AndroidCommands, LaunchStartsTheEmulatorAndLetsItGo) {
  ScopedEnv java("JAVA_HOME", "/not/a/java");  // the emulator gets the environment unchanged
  ASSERT_TRUE(launch_avd(" Pixel_7 "));
  // The fake emulator writes its pid once started, so eventually polls for the file.
  ASSERT_TRUE(eventually([&] { return fs::exists(sdk_.record() / "emulator.pid"); }));
  EXPECT_EQ(sdk_.calls("emulator"), (Calls{"-avd|Pixel_7|-gpu|host|"}));
  EXPECT_EQ(sdk_.java_homes("emulator"), (Calls{"/not/a/java"}));
  EXPECT_EQ(sdk_.recorded("emulator.stdout"), "/dev/null\n");
  EXPECT_NE(sdk_.app_log_text().find("[INFO] Lancement de l'AVD Pixel_7\n"), std::string::npos);

  // Reaped once it ends: no zombie stays behind.
  pid_t pid = std::stoi(sdk_.recorded("emulator.pid"));
  EXPECT_TRUE(eventually([&] { return !process_state(pid); }))
      << "state " << process_state(pid).value_or('?');

  // With cold_boot set and the SDK configured again, the launch adds -no-snapshot.
  sdk_.cold_boot = true;
  sdk_.configure();
  // Removed so the wait below sees the file from this second launch, not the first.
  fs::remove(sdk_.record() / "emulator.pid");
  ASSERT_TRUE(launch_avd("Pixel_7"));
  ASSERT_TRUE(eventually([&] { return fs::exists(sdk_.record() / "emulator.pid"); }));
  EXPECT_EQ(sdk_.calls("emulator").back(), "-avd|Pixel_7|-gpu|host|-no-snapshot|");
}

// A name beginning with a dash is refused; with the emulator binary removed, the start error
// carries the system's text and code.
TEST_F(AndroidCommands, LaunchReportsAMissingEmulatorAndRefusesBadNames) {
  EXPECT_EQ(launch_avd("-writable-system").error(), "Nom invalide : caractères non autorisés");
  fs::remove(sdk_.sdk() / "emulator" / "emulator");
  EXPECT_EQ(launch_avd("Pixel_7").error(),
            "Échec du lancement de l'émulateur : No such file or directory (os error 2)");
  // The line is written before the start, whatever its outcome.
  EXPECT_NE(sdk_.app_log_text().find("[INFO] Lancement de l'AVD Pixel_7\n"), std::string::npos);
  sdk_.configure("");
  // No SDK wins over the bad name here as well.
  EXPECT_EQ(launch_avd("-bad").error(), kNoSdk);
}

// For these commands too, no SDK is reported before any invalid argument.
TEST_F(AndroidCommands, NameCommandsLookUpTheSdkFirst) {
  sdk_.configure("");
  EXPECT_EQ(delete_avd("a/b").error(), kNoSdk);
  EXPECT_EQ(stop_avd("x").error(), kNoSdk);
  EXPECT_EQ(running_avds().error(), kNoSdk);
  EXPECT_EQ(install_system_image("a/b").error(), kNoSdk);
}

// The real adb of the machine, its server on a private port of this test, no device attached.
class RealAdb : public ::testing::Test {
 protected:
  // The fake adb is replaced by a link to the machine's adb before the SDK is configured.
  void SetUp() override {
    fs::create_directories(sdk_.sdk() / "platform-tools");
    fs::remove(sdk_.sdk() / "platform-tools" / "adb");
    fs::create_symlink("/usr/bin/adb", sdk_.sdk() / "platform-tools" / "adb");
    sdk_.configure();
  }

  // Stops the adb server this test started on its private port; the outcome is ignored.
  void TearDown() override {
    (void)platform::run_captured({.argv = {"/usr/bin/adb", "kill-server"}}, std::chrono::seconds(20));
  }

  // Binds a loopback socket to port 0 so the system picks a free port, reads it back, closes the
  // socket and returns the port as text.
  static std::string free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
  }

  FakeSdk sdk_;
  // Members are set up in declaration order, so the port variable is in place before SetUp or any
  // adb call, and server_log_ can use sdk_.root().
  ScopedEnv port_{"ANDROID_ADB_SERVER_PORT", free_port()};
  ScopedEnv server_log_{"TMPDIR", sdk_.root().string()};  // where the adb server writes its log
};

// With no device, the running list is empty and stop and install both report the AVD as not
// running.
TEST_F(RealAdb, NoDeviceAttachedMeansNothingRuns) {
  auto running = running_avds();
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running->empty());
  EXPECT_EQ(stop_avd("Pixel_7").error(), "Aucune instance en cours d'exécution pour l'AVD 'Pixel_7'");
  EXPECT_EQ(install_apk("Pixel_7", write_file(sdk_.root() / "a.apk", "PK").string()).error(),
            "L'AVD 'Pixel_7' n'est pas démarré : lance-le d'abord");
}

// The machine's adb talking to emulator consoles made here; `adb devices` stays the fake's.
class RealAdbConsoles : public AndroidCommands {
 protected:
  void SetUp() override {
    AndroidCommands::SetUp();
    // adb calls other than the device listing go to the machine's adb.
    sdk_.pass_calls_to_real_adb();
    // adb sends "auth <token>" first when this file exists, as on a machine that ran an emulator.
    write_file(fs::path(std::getenv("HOME")) / ".emulator_console_auth_token", "xk3uS5/pYhIqAz2r");
  }

  // Builds an adb-style listing, one line per console in the given order, ending with a blank
  // line.
  void attach(const std::vector<const FakeConsole*>& consoles) const {
    std::string listing = "List of devices attached\n";
    for (auto* console : consoles) listing += console->serial() + "\tdevice\n";
    sdk_.set_devices(listing + "\n");
  }
};

// Each console gets the token, a name request and quit; stopping sends kill only to the console
// named.
TEST_F(RealAdbConsoles, AnswersTheNamesTheConsolesGiveAndStopsTheOneNamed) {
  FakeConsole phone(FakeConsole::Answer::Name, "Pixel_7"), tablet(FakeConsole::Answer::Name, "Tablet");
  attach({&phone, &tablet});
  auto running = running_avds();
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(*running, (Calls{"Pixel_7", "Tablet"}));
  EXPECT_EQ(phone.received(), "auth xk3uS5/pYhIqAz2r\navd name\nquit\n");

  ASSERT_TRUE(stop_avd("Tablet"));
  EXPECT_NE(tablet.received().find("kill\n"), std::string::npos) << tablet.received();
  EXPECT_EQ(phone.received().find("kill\n"), std::string::npos);
}

// One refusing console makes the whole listing fail with the refusal, which names its serial.
TEST_F(RealAdbConsoles, AConsoleThatRefusesAdbsTokenIsAnErrorNotADeviceName) {
  FakeConsole phone(FakeConsole::Answer::Name, "Pixel_7"), refusing(FakeConsole::Answer::Refuse);
  attach({&phone, &refusing});
  const std::string refusal = "La console de l'émulateur " + refusing.serial() +
                              " refuse adb : KO: authentication token does not match "
                              "~/.emulator_console_auth_token";
  auto running = running_avds();
  ASSERT_FALSE(running) << ::testing::PrintToString(*running);
  EXPECT_EQ(running.error(), refusal);
  // The refusing instance may be the device asked for: it is not said to be stopped.
  EXPECT_EQ(stop_avd("Tablet").error(), refusal);
  EXPECT_EQ(install_apk("Tablet", write_file(sdk_.root() / "a.apk", "PK").string()).error(), refusal);
  // A device whose console answers is still reached.
  ASSERT_TRUE(stop_avd("Pixel_7"));
  EXPECT_NE(phone.received().find("kill\n"), std::string::npos);
}

// Two silent consoles and one 700 ms limit for the whole listing, not one per console.
TEST_F(RealAdbConsoles, ConsolesThatNeverAnswerShareOneTimeLimit) {
  FakeConsole first(FakeConsole::Answer::Silent), second(FakeConsole::Answer::Silent);
  attach({&first, &second});
  const std::string timed_out = (sdk_.sdk() / "platform-tools" / "adb").string() +
                                " ne répond pas : arrêté après 0.7 secondes sans réponse.";
  auto running = running_avds(std::chrono::milliseconds(700));
  ASSERT_FALSE(running) << ::testing::PrintToString(*running);
  EXPECT_EQ(running.error(), timed_out);
  // The first console used up the whole limit: the second was never asked.
  EXPECT_EQ(second.connections(), 0);

  // stop_avd runs under the same limit and also never reaches the second console.
  EXPECT_EQ(stop_avd("Pixel_7", std::chrono::milliseconds(700)).error(), timed_out);
  EXPECT_EQ(second.connections(), 0);
}

}  // namespace
}  // namespace lumavrik::android
