// The rules shared by the providers.
#include "metadata/provider.hpp"

#include "common/unicode.hpp"

namespace lumavrik::metadata {

// A value holding only blanks counts as absent; otherwise the trimmed copy is returned.
std::optional<std::string> usable_credential(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool counts_as_unreachable(const Error& error) {
  // Only these two kinds count; an error of any other kind does not.
  return error.is(ErrorKind::Unreachable) || error.is(ErrorKind::ServerError);
}

}  // namespace lumavrik::metadata
