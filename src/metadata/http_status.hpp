// How the metadata messages write an HTTP status (its code and the standard reason phrase) and a
// failed request.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::metadata {

// The request's error as the provider `service` reports it: an answer over the size limit in words
// of its own, any other error unchanged. The kind stays.
Error request_error_text(std::string_view service, Error error);

// A provider's message `text` for an answer with status `code`: a server error from 500 to 599 is
// told apart, since a service answering that way is as good as unreachable.
Error status_error(std::string text, long code);

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_text(long code);

}  // namespace lumavrik::metadata
