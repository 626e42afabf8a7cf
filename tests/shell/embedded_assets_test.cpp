/*
 * Checks the assets compiled into the shell. Every entry listed by compressed_assets must be found
 * by find_embedded_asset under its absolute path and must decompress to its recorded size. Lookups
 * match exact stored paths only. mime_type_for picks the content type from the file name's last
 * extension.
 */
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>

#include "shell/compressed_assets.hpp"

namespace lumavrik::shell {
namespace {

TEST(EmbeddedAssets, EveryCarriedFileDecompressesToItsRecordedSize) {
  ASSERT_FALSE(compressed_assets().empty());
  for (const auto& stored : compressed_assets()) {
    SCOPED_TRACE(std::string(stored.path));
    EXPECT_TRUE(stored.path.starts_with("/"));
    const auto* asset = find_embedded_asset(stored.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->bytes.size(), stored.size);
  }
  // index.html must be served as UTF-8 HTML and contain the page's mount element.
  const auto* index = find_embedded_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("id=\"app\""), std::string::npos);
}

// Paths are not normalised: a relative form, a trailing slash or a ".." segment finds nothing.
TEST(EmbeddedAssets, UnknownPathsFindNothing) {
  for (const char* path : {"", "/", "index.html", "/index.html/", "/../index.html", "/nope.js"})
    EXPECT_EQ(find_embedded_asset(path), nullptr) << path;
}

// Extensions match regardless of case (.CSS, .JPG). A dot in a folder name is not an extension,
// and unknown ones such as .gz fall back to octet-stream.
TEST(EmbeddedAssets, ContentTypeFollowsTheExtensionOfTheFileName) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
      {"/assets/index-1a2b.CSS", "text/css; charset=utf-8"},
      {"/favicon.png", "image/png"},
      {"/home/u/covers/12.JPG", "image/jpeg"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets.v2/LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace lumavrik::shell
