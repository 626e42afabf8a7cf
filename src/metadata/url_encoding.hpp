// The two encodings the metadata requests put into addresses and bodies.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace lumavrik::metadata {

using FormField = std::pair<std::string_view, std::string_view>;

// application/x-www-form-urlencoded: "name=value" pairs joined by "&", blanks as "+", every byte but
// ASCII letters, digits and "*-._" percent-encoded.
std::string form_urlencode(std::initializer_list<FormField> fields);
void append_form_field(std::string& out, std::string_view name, std::string_view value);

// One URL path segment: controls, blanks, non-ASCII bytes and " # % / < > ? \ ` { } percent-encoded;
// letters, digits and the other printable characters kept.
std::string encode_path_segment(std::string_view segment);

}  // namespace lumavrik::metadata
