// Decompresses the carried page once and answers lookups from memory.
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <map>

#include "common/unicode.hpp"
#include "settings/app_data.hpp"
#include "shell/compressed_assets.hpp"

namespace lumavrik::shell {
namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

// Compared exactly with the extension, first row first; an extension not listed falls back to
// application/octet-stream.
constexpr MimeRow kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".ico", "image/x-icon"},
    {".svg", "image/svg+xml"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
};

using AssetMap = std::map<std::string, EmbeddedAsset, std::less<>>;

// Each entry is decompressed into a buffer of its recorded size. It counts only when Brotli
// succeeds and fills exactly that size, so a failing or short entry is logged and left out of the
// map.
AssetMap decompress_all() {
  AssetMap assets;
  for (const auto& stored : compressed_assets()) {
    std::string bytes(stored.size, '\0');
    std::size_t decoded = bytes.size();
    auto result = BrotliDecoderDecompress(stored.compressed.size(), stored.compressed.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != stored.size) {
      // A damaged entry is a build fault; serving it half would be worse than a 404.
      settings::app_log("ERROR", std::string("Fichier de page illisible : ").append(stored.path));
      continue;
    }
    assets.emplace(std::string(stored.path), EmbeddedAsset{std::move(bytes), mime_type_for(stored.path)});
  }
  return assets;
}

}  // namespace

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  // A function-local static: the first lookup decompresses the whole page, and later ones only
  // search the map. Initialization runs once even with concurrent callers, and the returned
  // pointers stay valid because the map is never changed afterwards.
  static const AssetMap assets = decompress_all();
  auto found = assets.find(path);
  return found == assets.end() ? nullptr : &found->second;
}

std::string_view mime_type_for(std::string_view file_name) {
  // Only the last path segment is searched for a dot, so "/a.b/file" has no extension; the
  // extension keeps its dot, as in ".js", to match the table's rows.
  auto slash = file_name.rfind('/');
  auto name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto extension = unicode::ascii_lower(name.substr(dot));
    for (const auto& row : kMimeTypes)
      if (row.extension == extension) return row.type;
  }
  return "application/octet-stream";
}

}  // namespace lumavrik::shell
