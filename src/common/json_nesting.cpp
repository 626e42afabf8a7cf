/*
 * Scans the text once and counts open brackets outside strings, failing as soon as the count
 * passes `limit`. With limit 2, "[[[" fails at the third bracket, and "[\"[[[\"]" passes because
 * its quoted brackets are skipped.
 */
#include "common/json_nesting.hpp"

namespace lumavrik {

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A closing bracket with nothing open is ignored instead of wrapping the unsigned count,
        // so stray closers in malformed text cannot fake room for deeper opens.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace lumavrik
