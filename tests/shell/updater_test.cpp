#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "shell/app_config.hpp"
#include "support/fake_programs.hpp"
#include "support/gate.hpp"
#include "support/local_http_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::LocalHttpServer;
using testing::MinisignKeys;
using testing::read_file;
using testing::ReceivedRequest;
using testing::TempFolder;
using testing::write_file;

TEST(UpdateFeed, Decoding) {
  auto feed = [](const std::string& version, const std::string& platforms) {
    return R"({"version": ")" + version +
           R"(", "notes": "Correctifs", "pub_date": "2025-01-02T00:00:00Z", )" + R"("platforms": )" +
           platforms + "}";
  };
  const std::string entry =
      R"({"linux-x86_64": {"url": "https://example.org/lumavrik", "signature": "c2ln"}})";

  auto none = decode_update_feed(feed("0.9.0", entry), "0.9.0", "linux-x86_64");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  // Nothing newer needs no entry for this platform.
  auto older = decode_update_feed(feed("0.8.9", "{}"), "0.9.0", "linux-x86_64");
  ASSERT_TRUE(older.has_value());
  EXPECT_FALSE(older->has_value());

  auto offer = decode_update_feed(feed("v0.9.1", entry), "0.9.0", "linux-x86_64");
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  EXPECT_EQ(update_offer_json(**offer), json::parse(R"({"version": "v0.9.1", "currentVersion": "0.9.0",
      "body": "Correctifs", "date": "2025-01-02T00:00:00Z", "installable": true,
      "releasePage": "https://github.com/Caldrenvoss/Lumavrik/releases/latest"})"));
  EXPECT_EQ((*offer)->url, "https://example.org/lumavrik");
  EXPECT_EQ((*offer)->signature, "c2ln");

  struct Bad {
    std::string body;
    const char* says;
  };
  for (const auto& bad : std::vector<Bad>{
           {"not json", "illisible"},
           {"[]", "illisible"},
           {R"({"platforms": {}})", "version"},
           {feed("nouvelle", entry), "version"},
           {feed("0.9.1", R"({"windows-x86_64": {"url": "https://example.org/l.exe", "signature": "c2ln"}})"),
            "linux-x86_64"},
           {feed("0.9.1", R"({"linux-x86_64": {"url": "https://example.org/lumavrik"}})"), "signature"},
           {feed("0.9.1", R"({"linux-x86_64": {"url": "http://example.org/lumavrik", "signature": "c2ln"}})"),
            "refusée"},
       }) {
    auto decoded = decode_update_feed(bad.body, "0.9.0", "linux-x86_64");
    ASSERT_FALSE(decoded.has_value()) << bad.body;
    EXPECT_NE(decoded.error().find(bad.says), std::string::npos) << decoded.error();
  }
}

// A copy of "the program" in a temporary folder, a feed and a package served on 127.0.0.1.
class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_script(executable, "echo old version\n");
    ::chmod(executable.c_str(), 0751);
    write_file(package, "#!/bin/sh\necho new version\n" + std::string(200000, '#') + "\n");
    signature = keys.sign(package, "lumavrik 0.9.1");
  }

  CannedResponse serve(const ReceivedRequest& request) {
    if (request.target == std::string(kUpdateFeedPath))
      return {.body = json{{"version", "0.9.1"},
                           {"notes", "Nouveautés"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", server.url("/download/lumavrik")}, {"signature", signature}}}}}}
                          .dump()};
    if (request.target == "/download/lumavrik" && hold_download) {
      download_asked.open();
      (void)hold_download->wait();
    }
    if (request.target == "/download/lumavrik" && package_answer) return *package_answer;
    if (request.target == "/download/lumavrik") return {.status = package_status, .body = served_package()};
    return {.status = 404};
  }

  std::string served_package() { return tampered ? read_file(package) + "x" : read_file(package); }

  // The install logs its success: into this test's own home, not the user's.
  testing::TempHome home;

  UpdaterOptions options() {
    return {.feed_url = server.url(std::string(kUpdateFeedPath)),
            .public_key = keys.public_text(),
            .current_version = "0.9.0",
            .executable = executable,
            .target = "linux-x86_64"};
  }

  // Whatever is left beside the program besides the program itself.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      if (entry.path().filename() != "lumavrik") names.push_back(entry.path().filename().string());
    return names;
  }

  TempFolder folder;
  TempFolder packages;
  std::filesystem::path executable = folder / "lumavrik";
  std::filesystem::path package = packages / "lumavrik-0.9.1";
  MinisignKeys keys;
  std::string signature;
  bool tampered = false;
  int package_status = 200;
  std::optional<CannedResponse> package_answer;
  // When set, the package is answered only once it opens.
  testing::Gate* hold_download = nullptr;
  testing::Gate download_asked;
  LocalHttpServer server{[this](const ReceivedRequest& request) { return serve(request); }};
};

TEST_F(UpdaterInstall, DownloadsChecksAndReplacesTheProgram) {
  Updater updater(options());
  auto offer = updater.check();
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.9.1");

  std::vector<json> events;
  auto installed = updater.download_and_install([&](const json& event) { events.push_back(event); });
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(updater.installed());

  EXPECT_EQ(read_file(executable), read_file(package));
  EXPECT_EQ(testing::file_mode(executable), 0751u);
  EXPECT_TRUE(leftovers().empty());

  auto size = std::filesystem::file_size(package);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            json::parse(R"({"event": "Started", "data": {"contentLength": )" + std::to_string(size) + "}}"));
  EXPECT_EQ(events.back(), json::parse(R"({"event": "Finished", "data": {}})"));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
}

TEST_F(UpdaterInstall, EveryRefusalLeavesTheProgramAsItWas) {
  MinisignKeys other;
  struct Case {
    const char* name;
    std::function<void(UpdaterOptions&)> arrange;
    const char* says;
  };
  std::vector<Case> cases{
      {"tampered package", [&](UpdaterOptions&) { tampered = true; }, "modifié"},
      {"tampered trusted comment",
       [&](UpdaterOptions&) {
         auto at = signature.find("trusted comment: lumavrik 0.9.1");
         signature.replace(at, std::string("trusted comment: lumavrik 0.9.1").size(),
                           "trusted comment: lumavrik 9.9.9");
       },
       "commentaire de confiance"},
      {"another key", [&](UpdaterOptions& o) { o.public_key = other.public_text(); }, "autre clé"},
      {"no key built in", [&](UpdaterOptions& o) { o.public_key.clear(); }, "clé de signature"},
      {"unreadable signature", [&](UpdaterOptions&) { signature = "c2ln"; }, "illisible"},
      {"download refused", [&](UpdaterOptions&) { package_status = 404; }, "Téléchargement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signature = keys.sign(package, "lumavrik 0.9.1");
    tampered = false;
    package_status = 200;
    auto opts = options();
    c.arrange(opts);
    Updater updater(opts);
    auto offer = updater.check();
    ASSERT_TRUE(offer.has_value() && offer->has_value());
    auto installed = updater.download_and_install([](const json&) {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_FALSE(updater.installed());
    EXPECT_NE(installed.error().find(c.says), std::string::npos) << installed.error();
    EXPECT_EQ(read_file(executable), "#!/bin/sh\necho old version\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdaterInstall, ADownloadPastTheLimitIsStoppedAndLeavesNothingBesideTheProgram) {
  const std::string refused = "Mise à jour anormalement volumineuse (plus de 1 Mio) : téléchargement annulé";
  const std::string endless(3 << 20, '#');
  struct Case {
    const char* name;
    CannedResponse answer;
  };
  const Case cases[] = {
      {"announced length", {.body = endless}},
      {"no length", {.body = endless, .chunked = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package_answer = c.answer;
    auto opts = options();
    opts.download_limit = 1 << 20;
    Updater updater(opts);
    ASSERT_TRUE(updater.check().has_value());
    auto installed = updater.download_and_install([](const json&) {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), refused);
    EXPECT_EQ(read_file(executable), "#!/bin/sh\necho old version\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdaterInstall, DownloadsAKilledRunLeftBesideTheProgramAreRemoved) {
  write_file(folder / ".lumavrik-update-Ab12Cd", std::string(100000, 'x'));
  write_file(folder / ".lumavrik-update-notmine", "another name");
  std::filesystem::create_directories(folder / ".lumavrik-update-Zz9Yy8");
  Updater updater(options());
  ASSERT_TRUE(updater.check().has_value());
  auto installed = updater.download_and_install([](const json&) {});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  auto left = leftovers();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".lumavrik-update-Zz9Yy8", ".lumavrik-update-notmine"}));
}

TEST_F(UpdaterInstall, LeftoversAreRemovedAtStartButNeverTheDownloadUnderWay) {
  write_file(folder / ".lumavrik-update-Ab12Cd", std::string(100000, 'x'));
  write_file(folder / ".lumavrik-update-notmine", "another name");
  Updater updater(options());
  EXPECT_TRUE(updater.remove_leftovers());
  EXPECT_EQ(leftovers(), std::vector<std::string>{".lumavrik-update-notmine"});

  testing::Gate release;
  hold_download = &release;
  ASSERT_TRUE(updater.check().has_value());
  std::thread installing([&] {
    auto installed = updater.download_and_install([](const json&) {});
    EXPECT_TRUE(installed.has_value()) << installed.error();
  });
  ASSERT_TRUE(download_asked.wait());
  // The download's own file beside the program is not a leftover while it runs.
  EXPECT_FALSE(updater.remove_leftovers());
  EXPECT_EQ(leftovers().size(), 2u);
  release.open();
  installing.join();
  EXPECT_EQ(read_file(executable), read_file(package));
}

TEST_F(UpdaterInstall, AnotherProgramStartedFromTheSameFileLeavesTheDownloadUnderWayAlone) {
  testing::Gate release;
  hold_download = &release;
  Updater first(options());
  ASSERT_TRUE(first.check().has_value());
  std::thread installing([&] {
    auto installed = first.download_and_install([](const json&) {});
    EXPECT_TRUE(installed.has_value()) << installed.error();
  });
  ASSERT_TRUE(download_asked.wait());
  // A download a killed run left, which nobody holds.
  write_file(folder / ".lumavrik-update-Ab12Cd", std::string(100000, 'x'));

  // The same program file started with another data folder: another process, as far as the first
  // one's memory goes.
  Updater second(options());
  EXPECT_TRUE(second.remove_leftovers());
  auto left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0], ".lumavrik-update-Ab12Cd");
  release.open();
  installing.join();
  EXPECT_EQ(read_file(executable), read_file(package));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterInstall, ADownloadRemovedUnderItsFeetIsSaidSo) {
  testing::Gate release;
  hold_download = &release;
  Updater updater(options());
  ASSERT_TRUE(updater.check().has_value());
  Result<void> installed;
  std::thread installing([&] { installed = updater.download_and_install([](const json&) {}); });
  ASSERT_TRUE(download_asked.wait());
  // What a program that does not test the lock would do.
  for (const auto& name : leftovers()) std::filesystem::remove(folder / name);
  release.open();
  installing.join();
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("a été supprimé pendant qu'il se faisait"), std::string::npos)
      << installed.error();
  EXPECT_EQ(read_file(executable).find("old version") != std::string::npos, true);
}

TEST_F(UpdaterInstall, AnOfferTellsWhetherThisBuildCanInstallIt) {
  for (bool keyed : {true, false}) {
    auto opts = options();
    if (!keyed) opts.public_key.clear();
    Updater updater(opts);
    auto offer = updater.check();
    ASSERT_TRUE(offer.has_value() && offer->has_value()) << keyed;
    auto sent = update_offer_json(**offer);
    EXPECT_EQ(sent["installable"], keyed);
    EXPECT_EQ(sent["releasePage"], "https://github.com/Caldrenvoss/Lumavrik/releases/latest");
  }
}

TEST_F(UpdaterInstall, NothingToInstallWithoutACheckOrForAnotherPlatform) {
  Updater unchecked(options());
  auto installed = unchecked.download_and_install([](const json&) {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("vérification"), std::string::npos);

  auto arm = options();
  arm.target = "linux-aarch64";
  Updater other(arm);
  auto offer = other.check();
  ASSERT_FALSE(offer.has_value());
  EXPECT_NE(offer.error().find("linux-aarch64"), std::string::npos) << offer.error();
  EXPECT_EQ(read_file(executable), "#!/bin/sh\necho old version\n");
}

TEST_F(UpdaterInstall, AProgramFolderThatCannotBeWrittenIsSaidSo) {
  auto opts = options();
  if (::getuid() == 0) {
    // Root writes through permission bits; sysfs refuses new files to anyone.
    opts.executable = "/sys/kernel/address_bits";
    if (!std::filesystem::is_regular_file(opts.executable)) GTEST_SKIP() << "no read-only folder to try";
  } else {
    ::chmod(folder.path().c_str(), 0555);
  }
  Updater updater(opts);
  ASSERT_TRUE(updater.check().has_value());
  bool downloaded = false;
  auto installed = updater.download_and_install([&](const json&) { downloaded = true; });
  ::chmod(folder.path().c_str(), 0755);
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("n'est pas accessible en écriture"), std::string::npos)
      << installed.error();
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(read_file(executable), "#!/bin/sh\necho old version\n");
}

TEST(UpdaterOptionsTest, TheEnvironmentKeyStandsInOnlyForAMissingBuiltInKey) {
  testing::ScopedEnv key("LUMAVRIK_UPDATE_PUBLIC_KEY", "RWQ-test-key");
  testing::ScopedEnv feed("LUMAVRIK_UPDATE_FEED", "http://127.0.0.1:9");
  auto options = updater_options("/opt/lumavrik/lumavrik");
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->feed_url, "http://127.0.0.1:9/gh/Lumavrik/releases/latest/download/latest.json");
  EXPECT_EQ(options->current_version, "0.9.0");
  if (app_config().updater.public_key.empty())
    EXPECT_EQ(options->public_key, "RWQ-test-key");
  else
    EXPECT_EQ(options->public_key, app_config().updater.public_key);

  testing::ScopedEnv outside("LUMAVRIK_UPDATE_FEED", "http://updates.example.org");
  EXPECT_FALSE(updater_options("/opt/lumavrik/lumavrik").has_value());
}

}  // namespace
}  // namespace lumavrik::shell
