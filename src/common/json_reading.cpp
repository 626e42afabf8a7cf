// Whole-text JSON reads.
#include "common/json_reading.hpp"

#include <fmt/format.h>

#include <new>

#include "common/unicode.hpp"

namespace lumavrik {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::size_t kLongestReason = 200;

// nlohmann's messages end with the token being read ("...; last read: '<bytes>'", possibly followed
// by "; expected <kind>") or quote a number ("number overflow parsing '<digits>'"). Those bytes come
// from the text: an answer's secrets, invalid UTF-8, megabytes of one string. They are cut out.
std::string reason_without_quoted_text(std::string_view what) {
  std::string reason(what);
  constexpr std::string_view kLastRead = "; last read: '";
  if (auto start = reason.find(kLastRead); start != std::string::npos) {
    constexpr std::string_view kExpected = "'; expected ";
    // The real marker follows the token, so a token that imitates it cannot come after it.
    auto expected = reason.rfind(kExpected);
    if (expected != std::string::npos && expected >= start + kLastRead.size())
      reason.erase(start, expected + 1 - start);
    else
      reason.erase(start);
  }
  constexpr std::string_view kOverflow = "number overflow";
  if (auto start = reason.find("number overflow parsing '"); start != std::string::npos)
    reason.erase(start + kOverflow.size());
  reason = unicode::decode_lossy(reason);
  if (unicode::code_point_count(reason) > kLongestReason)
    reason = unicode::take_code_points(reason, kLongestReason) + "…";
  return reason;
}

// Why the text is refused before it is parsed, if it is.
std::optional<std::string> refusal(std::string_view text, std::size_t max_depth) {
  if (text.starts_with(kByteOrderMark)) return "JSON text begins with a byte-order mark";
  if (auto nul = nul_byte_position(text)) return fmt::format("JSON text holds a NUL byte at byte {}", *nul);
  // Building, copying and destroying a tree recurse once per level, and every level costs memory.
  if (!json_nesting_within(text, max_depth))
    return fmt::format("JSON text nested deeper than {} levels", max_depth);
  return std::nullopt;
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::optional<std::size_t> nul_byte_position(std::string_view text) {
  auto found = text.find('\0');
  if (found == std::string_view::npos) return std::nullopt;
  return found;
}

Result<nlohmann::json> parse_whole_json_or_error(std::string_view text, std::size_t max_depth) {
  if (auto refused = refusal(text, max_depth)) return fail(std::move(*refused));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return fail(reason_without_quoted_text(error.what()));
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to read the JSON text");
  }
}

nlohmann::json parse_whole_json(std::string_view text, std::size_t max_depth) {
  const nlohmann::json discarded(nlohmann::json::value_t::discarded);
  if (refusal(text, max_depth)) return discarded;
  try {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (const std::bad_alloc&) {
    return discarded;
  }
}

}  // namespace lumavrik
