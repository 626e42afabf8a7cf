// Cover files: the extension rule, downloads against a local image server, imports of chosen
// pictures, and the two cover commands.
#include "metadata/covers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "metadata/commands.hpp"
#include "metadata/metadata_service.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::metadata {
namespace {

namespace fs = std::filesystem;
using library_fixture::add_game;
using library_fixture::exec_sql;
using library_fixture::query_text;
using metadata_test::gif_bytes;
using metadata_test::image_answer;
using metadata_test::jpeg_bytes;
using metadata_test::MetadataService;
using metadata_test::png_bytes;
using metadata_test::webp_bytes;
using testing::CannedResponse;
using testing::read_file;
using testing::TempFolder;
using testing::TempHome;
using testing::write_file;

// Returns the bare file names in `folder`, sorted so they compare equal to a fixed vector whatever
// order the directory gives. A folder that does not exist yields an empty list rather than an
// exception, which the emptiness checks below rely on.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With an error code, a failing directory_iterator becomes the end iterator, so a missing folder
  // simply runs the loop zero times.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// The content type wins whenever it names png or webp, whatever the case of the subtype,
// "image/x-PNG" included. A JPEG type falls back to the address, so ".../BOX.PNG" gives png, while
// "a.png?size=2" gives jpg because the path no longer ends with the extension. Types with no
// extension of their own, gif and svg, become jpg even when the address ends in .gif.
TEST(CoverExtension, ContentTypeFirstThenTheAddress) {
  struct Case {
    const char* type;
    const char* url;
    const char* extension;
  };
  const Case cases[] = {
      {"image/png", "https://x/a.jpg", "png"},         {"image/jpeg", "https://x/BOX.PNG", "png"},
      {"image/webp", "https://x/a", "webp"},           {"image/WEBP", "https://x/a.jpg", "webp"},
      {"image/gif", "https://x/a.gif", "jpg"},         {"image/svg+xml", "https://x/a.svg", "jpg"},
      {"image/jpeg", "https://x/a.png?size=2", "jpg"}, {"image/x-PNG", "https://x/a.webp", "png"},
  };
  // Streams the case's type and address into the failure message, so a broken case names itself.
  for (const auto& c : cases)
    EXPECT_EQ(cover_extension(c.type, c.url), c.extension) << c.type << " " << c.url;
}

// Each download test gets its own local image server, temporary root and HTTP client. The covers
// folder is only a path here: no test creates it before the first download.
class DownloadCoverTest : public ::testing::Test {
 protected:
  // Serves `answer` at /box.jpg and downloads it for game 12.
  std::optional<fs::path> download(CannedResponse answer, const std::string& name = "/box.jpg") {
    // The answer is queued for that route just before asking for it, so each call to download is
    // served by the answer it was given.
    service.queue("GET " + name, std::move(answer));
    // The game id is fixed at 12, so every file the tests expect is named 12.<extension>.
    return download_cover(service.url(name), covers, 12, client);
  }

  MetadataService service;
  TempFolder root;
  fs::path covers = root / "data" / "covers";
  // One client serves every download of a test, including those made directly through
  // download_cover.
  settings::HttpClient client = settings::http_client();
};

TEST_F(DownloadCoverTest, PictureIsWrittenUnderTheGameIdWithItsExtension) {
  // A PNG type with a PNG body lands at 12.png with the body byte for byte.
  auto file = download(image_answer("image/png", png_bytes("DATA")));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, covers / "12.png");
  EXPECT_EQ(read_file(*file), png_bytes("DATA"));

  // The JPEG type defers to the address's ".PNG", so this answer also goes to 12.png and replaces
  // the earlier file.
  auto from_address = download(image_answer("image/jpeg", jpeg_bytes()), "/BOX.PNG");
  ASSERT_TRUE(from_address);
  EXPECT_EQ(*from_address, covers / "12.png");

  // A WebP type keeps its own extension.
  auto webp = download(image_answer("image/webp", webp_bytes()));
  ASSERT_TRUE(webp);
  EXPECT_EQ(*webp, covers / "12.webp");
  // A GIF is stored under .jpg, as cover_extension decides, beside the earlier files rather than
  // in place of them.
  auto gif = download(image_answer("image/gif", gif_bytes()));
  ASSERT_TRUE(gif);
  EXPECT_EQ(*gif, covers / "12.jpg");
  // Older files of other extensions stay; no temporary file is left behind.
  EXPECT_EQ(folder_names(covers), (std::vector<std::string>{"12.jpg", "12.png", "12.webp"}));
}

// download_cover checks more than cover_extension does. The type must start with a lower-case
// "image/" and be plain ASCII, the status must not be an error, and the body must be non-empty.
// The body must also begin with a picture's signature, whatever the headers claim.
TEST_F(DownloadCoverTest, RefusedAnswersWriteNothing) {
  struct Case {
    const char* what;
    CannedResponse answer;
  };
  const Case cases[] = {
      {"capital content type", image_answer("Image/PNG", png_bytes())},
      {"html", image_answer("text/html", "<html></html>")},
      {"no content type", image_answer("", png_bytes())},
      {"empty content type", {.status = 200, .headers = {{"Content-Type", ""}}, .body = png_bytes()}},
      {"non-ASCII content type", image_answer("image/p\xC3\xA9ng", png_bytes())},
      {"empty body", image_answer("image/png", "")},
      {"not found", {.status = 404, .headers = {{"Content-Type", "image/png"}}, .body = png_bytes()}},
      {"server error", {.status = 503, .headers = {{"Content-Type", "image/png"}}, .body = png_bytes()}},
      // The server's word is not enough: the body itself must be a picture.
      {"html sent as png", image_answer("image/png", "<!DOCTYPE html><html><body>Moved</body></html>")},
      {"text sent as jpeg", image_answer("image/jpeg", "Not Found")},
      {"png cut before its signature ends", image_answer("image/png", png_bytes().substr(0, 5))},
  };
  // Every refused answer returns nothing. The two existence checks below show that none of them
  // left a file under either name they could have used.
  for (const auto& c : cases) EXPECT_FALSE(download(c.answer)) << c.what;
  EXPECT_FALSE(fs::exists(covers / "12.png"));
  EXPECT_FALSE(fs::exists(covers / "12.jpg"));
}

// The inner service is destroyed when its block ends, so `closed` points at a port nobody listens
// on any longer.
TEST_F(DownloadCoverTest, UnreachableAddressWritesNothing) {
  std::string closed;
  {
    MetadataService gone;
    closed = gone.url("/box.png");
  }
  EXPECT_FALSE(download_cover(closed, covers, 12, client));
  // An ftp address is refused as well.
  EXPECT_FALSE(download_cover("ftp://127.0.0.1/box.png", covers, 12, client));
}

// png_bytes puts 8 bytes ahead of its payload, so a payload of kMaxCoverBytes − 8 makes a body of
// exactly the limit. A payload of − 7 makes it one byte over.
TEST_F(DownloadCoverTest, BodyOfExactlyTheLimitIsSavedAndOneByteMoreIsNot) {
  auto whole = download(image_answer("image/png", png_bytes(std::string(kMaxCoverBytes - 8, 'a'))));
  ASSERT_TRUE(whole);
  EXPECT_EQ(fs::file_size(*whole), kMaxCoverBytes);

  // Over the limit is refused whether the length is announced up front or only discovered while
  // reading chunks.
  for (bool chunked : {false, true}) {
    CannedResponse over = image_answer("image/png", png_bytes(std::string(kMaxCoverBytes - 7, 'b')));
    over.chunked = chunked;
    EXPECT_FALSE(download(over)) << chunked;
  }
  // The refused downloads leave the earlier full-size 12.png as it was.
  EXPECT_EQ(fs::file_size(covers / "12.png"), kMaxCoverBytes);
}

// Covers are allowed twice what a service's answer may hold, on the address that serves the picture
// after a redirect too.
TEST_F(DownloadCoverTest, APictureLargerThanAServiceAnswerIsStillACover) {
  // A payload of 6 MiB − 8 plus the 8-byte header makes exactly 6 MiB, which the next line
  // requires to exceed what a service answer may hold.
  const std::string six_mib = png_bytes(std::string((6 << 20) - 8, 's'));
  ASSERT_GT(six_mib.size(), settings::kMaxAnswerBytes);
  for (bool chunked : {false, true}) {
    CannedResponse picture = image_answer("image/png", six_mib);
    picture.chunked = chunked;
    auto file = download(picture);
    ASSERT_TRUE(file) << chunked;
    EXPECT_EQ(fs::file_size(*file), six_mib.size());
  }
  // The picture is reached through a 302. The larger cover limit still has to apply on /box.jpg,
  // the address the redirect leads to.
  service.queue("GET /moved.png", {.status = 302, .headers = {{"Location", service.url("/box.jpg")}}});
  // 6 MiB of payload plus the JPEG header, so the saved file is strictly larger than 6 MiB, as
  // checked below.
  service.queue("GET /box.jpg", image_answer("image/jpeg", jpeg_bytes(std::string(6 << 20, 'j'))));
  auto moved = download_cover(service.url("/moved.png"), covers, 12, client);
  ASSERT_TRUE(moved);
  EXPECT_GT(fs::file_size(*moved), std::uintmax_t{6} << 20);

  // 9 MiB plus its header is past the cover limit and is refused.
  const std::string nine_mib = png_bytes(std::string(9 << 20, 'n'));
  EXPECT_FALSE(download(image_answer("image/png", nine_mib)));
}

TEST_F(DownloadCoverTest, RefusedAnswersAreNotReadToTheEnd) {
  // Far more than the socket buffers hold: the server only finishes writing when the client reads on.
  const std::string huge = png_bytes(std::string(32 * 1024 * 1024, 'h'));
  // The same oversized picture sent chunked, so its size is only known while it is read.
  CannedResponse streamed = image_answer("image/png", huge);
  streamed.chunked = true;
  // A wrong type with a huge body, an announced length over the limit, and a chunked stream over
  // the limit. All three must be refused without draining the body.
  const CannedResponse answers[] = {image_answer("text/html", huge), image_answer("image/png", huge),
                                    streamed};
  for (const auto& answer : answers) EXPECT_FALSE(download(answer));
  // Lets the server finish or give up on each answer before its request records are read.
  service.wait_for_answers();
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  // `answered` stays false when the server could not write the whole answer, which shows the
  // client stopped reading early each time.
  for (const auto& request : requests) EXPECT_FALSE(request.answered);
}

TEST_F(DownloadCoverTest, FailedWriteLeavesTheEarlierCoverWhole) {
  ASSERT_TRUE(download(image_answer("image/png", png_bytes("GOOD"))));
  // Files may not grow past 64 KiB for a moment: writing the new picture fails half way.
  struct sigaction ignore {};
  // With SIGXFSZ ignored, writing past the file size limit makes the write fail with an error
  // instead of killing the test process.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  // The current limit is kept so it can be put back once the download has failed.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 64 KiB is far below the 1 MiB picture, so the new cover cannot be written in full.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored right after this call, before any assertion
  // could leave the test with them still in force.
  auto file = download(image_answer("image/png", png_bytes(std::string(1024 * 1024, 'n'))));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(file);
  EXPECT_EQ(read_file(covers / "12.png"), png_bytes("GOOD"));
  // No half-written file or temporary file remains beside the old cover.
  EXPECT_EQ(folder_names(covers), std::vector<std::string>{"12.png"});
}

TEST(ImportCoverFile, CopiesUnderTheCustomNameWithALowerCaseExtension) {
  TempFolder root;
  const auto source = write_file(root / "pick" / "Front.JPEG", jpeg_bytes("first"));
  auto copied = import_cover_file(source, root / "covers", 12);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, root / "covers" / "12-custom.jpeg");
  EXPECT_EQ(read_file(*copied), jpeg_bytes("first"));

  // A second choice replaces the first.
  write_file(source, jpeg_bytes("newer"));
  // Importing again for the same id overwrites the custom file, so only one file remains.
  ASSERT_TRUE(import_cover_file(source, root / "covers", 12));
  EXPECT_EQ(read_file(root / "covers" / "12-custom.jpeg"), jpeg_bytes("newer"));
  EXPECT_EQ(folder_names(root / "covers"), std::vector<std::string>{"12-custom.jpeg"});
}

TEST(ImportCoverFile, OtherFormatsAreRefusedAndChangeNothing) {
  TempFolder root;
  // Every body here is a real PNG, so only the name is refused. The cases are bmp, no extension,
  // ".png" with nothing before it, a trailing dot, and a last extension of txt.
  for (const char* name : {"cover.bmp", "cover", ".png", "cover.", "cover.png.txt"}) {
    const auto source = write_file(root / name, png_bytes());
    auto copied = import_cover_file(source, root / "covers", 12);
    ASSERT_FALSE(copied) << name;
    EXPECT_EQ(copied.error(), "Format d'image non supporté (png, jpg, webp, gif)");
  }
  // The check happens before anything is created: not even the covers folder appears.
  EXPECT_FALSE(fs::exists(root / "covers"));
}

TEST(ImportCoverFile, UnreadableSourceIsTheSystemsErrorAndLeavesNoFile) {
  TempFolder root;
  auto missing = import_cover_file(root / "gone.png", root / "covers", 3);
  ASSERT_FALSE(missing);
  // A missing source gives the system's message followed by "(os error N)".
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::create_directories(root / "folder.png");
  // A directory named like a picture is refused too.
  EXPECT_FALSE(import_cover_file(root / "folder.png", root / "covers", 3));
  // folder_names gives an empty list both when the covers folder was never made and when it was
  // made but left empty.
  EXPECT_TRUE(folder_names(root / "covers").empty());
}

TEST(ImportCoverFile, OnlyARegularFileThatIsAPictureIsCopied) {
  TempFolder root;
  // The one real picture, with "IHDR" as its payload, so a copy of it can be recognised.
  const auto picture = write_file(root / "real.png", png_bytes("IHDR"));
  const auto text = write_file(root / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  fs::create_directories(root / "folder");
  // Opening a FIFO for reading would block until a writer appears. Its case checks that the import
  // refuses it without waiting.
  ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
  // Creates a symbolic link under `root` and returns its path.
  auto link = [&](const char* name, const fs::path& target) {
    fs::create_symlink(target, root / name);
    return root / name;
  };
  struct Case {
    const char* what;
    fs::path source;
    std::optional<std::string> error;  // nothing: copied
  };
  const std::string unsupported = "Format d'image non supporté (png, jpg, webp, gif)";
  // Only the link to a real picture is followed and copied. Anything that is not a regular file
  // holding a picture gets the format message, and a dangling link gets the system's missing-file
  // error.
  const Case cases[] = {
      {"a link to a picture", link("link.png", picture), std::nullopt},
      {"a text file named .png", write_file(root / "notes.png", "just text"), unsupported},
      {"an HTML page named .jpg", write_file(root / "page.jpg", "<!DOCTYPE html>"), unsupported},
      {"an empty file", write_file(root / "empty.gif", ""), unsupported},
      {"a link to a text file", link("passwd.png", text), unsupported},
      {"a link to a folder", link("folder.png", root / "folder"), unsupported},
      {"a FIFO, without waiting for a writer", root / "pipe.png", unsupported},
      {"a link to nothing", link("dangling.png", root / "gone"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto copied = import_cover_file(c.source, root / "covers", 5);
    if (!c.error) {
      ASSERT_TRUE(copied) << c.what << ": " << copied.error();
      EXPECT_EQ(read_file(*copied), png_bytes("IHDR")) << c.what;
      // Each successful copy is removed, so the final check sees only what the refused cases might
      // have left.
      fs::remove(*copied);
    } else {
      ASSERT_FALSE(copied) << c.what;
      EXPECT_EQ(copied.error(), *c.error) << c.what;
    }
  }
  EXPECT_TRUE(folder_names(root / "covers").empty());
}

// TempHome places the application's data folder, and with it the library, in a temporary home.
// `pictures` holds the files offered as covers.
class CoverCommandsTest : public ::testing::Test {
 protected:
  TempHome home;
  TempFolder pictures;
};

TEST_F(CoverCommandsTest, ChosenPictureBecomesTheCover) {
  const auto id = add_game("/games/a.gba");
  const auto source = write_file(pictures / "mine.PNG", png_bytes("picture"));
  // Returns the stored path: the picture is copied into data_dir/covers as "<id>-custom.png",
  // lowering ".PNG", and that path is written to cover_path.
  auto cover = set_game_cover(id, source.string());
  ASSERT_TRUE(cover) << cover.error();
  const auto expected = home.data_dir() / "covers" / (std::to_string(id) + "-custom.png");
  EXPECT_EQ(*cover, expected.string());
  EXPECT_EQ(query_text("SELECT cover_path FROM games"), expected.string());
  EXPECT_EQ(read_file(expected), png_bytes("picture"));
}

TEST_F(CoverCommandsTest, RefusedPictureKeepsTheCover) {
  const auto id = add_game("/games/a.gba");
  // A game with a cover and already checked. Both values must survive a refused choice.
  exec_sql("UPDATE games SET cover_path = '/old.png', metadata_checked = 1");
  auto cover = set_game_cover(id, write_file(pictures / "mine.bmp", "bmp").string());
  ASSERT_FALSE(cover);
  EXPECT_EQ(cover.error(), "Format d'image non supporté (png, jpg, webp, gif)");
  // "/old.png1" is cover_path followed by metadata_checked, so the single string checks both
  // columns.
  EXPECT_EQ(query_text("SELECT cover_path || metadata_checked FROM games"), "/old.png1");
}

TEST_F(CoverCommandsTest, TextBehindAPictureNameKeepsTheCover) {
  const auto id = add_game("/games/a.gba");
  exec_sql("UPDATE games SET cover_path = '/old.png', metadata_checked = 1");
  const auto text = write_file(pictures / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  // A link named cover.png that leads to a text file: the name passes, but the content check
  // refuses it.
  fs::create_symlink(text, pictures / "cover.png");
  auto cover = set_game_cover(id, (pictures / "cover.png").string());
  ASSERT_FALSE(cover);
  EXPECT_EQ(cover.error(), "Format d'image non supporté (png, jpg, webp, gif)");
  EXPECT_EQ(query_text("SELECT cover_path || metadata_checked FROM games"), "/old.png1");
  // The refused import leaves no custom file behind.
  EXPECT_FALSE(fs::exists(home.data_dir() / "covers" / (std::to_string(id) + "-custom.png")));
}

TEST_F(CoverCommandsTest, ClearingTheCoverMakesTheGameACandidateAgainAndKeepsTheFile) {
  const auto id = add_game("/games/a.gba");
  const auto other = add_game("/games/b.gba");
  auto cover = set_game_cover(id, write_file(pictures / "mine.webp", webp_bytes()).string());
  ASSERT_TRUE(cover);
  exec_sql("UPDATE games SET metadata_checked = 1");
  // With no path, the cover is cleared. The result holds an empty optional rather than an error.
  auto cleared = set_game_cover(id, std::nullopt);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(*cleared);
  // quote() turns a NULL cover_path into the text "NULL", so "NULL0" means no cover and not
  // checked, which puts the game back among the candidates.
  EXPECT_EQ(
      query_text(fmt::format("SELECT quote(cover_path) || metadata_checked FROM games WHERE id = {}", id)),
      "NULL0");
  // Only the named game loses its mark.
  EXPECT_EQ(query_text(fmt::format("SELECT metadata_checked FROM games WHERE id = {}", other)), "1");
  // The earlier custom picture stays on disk. `**cover` reads the path out of the Result and then
  // out of the optional.
  EXPECT_TRUE(fs::exists(**cover));
}

TEST_F(CoverCommandsTest, UnknownGameChangesNothingAndSucceeds) {
  add_game("/games/a.gba");
  exec_sql("UPDATE games SET metadata_checked = 1");
  // An id with no row is not an error for either command, and the existing game keeps its mark.
  EXPECT_TRUE(set_game_cover(999, std::nullopt));
  EXPECT_TRUE(reset_metadata(999));
  EXPECT_EQ(query_text("SELECT metadata_checked FROM games"), "1");
}

TEST_F(CoverCommandsTest, ResetClearsOneGameOrEveryGame) {
  const auto first = add_game("/games/a.gba");
  add_game("/games/b.gba");
  exec_sql("UPDATE games SET metadata_checked = 1, title = 'Kept', year = 1999");
  // Resetting one game clears only its mark. The ordered subquery makes group_concat list the
  // marks by id, so "0,1" means the first game only.
  ASSERT_TRUE(reset_metadata(first));
  EXPECT_EQ(
      query_text(
          "SELECT group_concat(metadata_checked, ',') FROM (SELECT metadata_checked FROM games ORDER BY id)"),
      "0,1");
  // With no id, every game's mark is cleared.
  ASSERT_TRUE(reset_metadata(std::nullopt));
  EXPECT_EQ(query_text("SELECT sum(metadata_checked) FROM games"), "0");
  // Nothing but the mark is cleared.
  EXPECT_EQ(query_text("SELECT group_concat(title || year, ',') FROM games"), "Kept1999,Kept1999");
}

}  // namespace
}  // namespace lumavrik::metadata
