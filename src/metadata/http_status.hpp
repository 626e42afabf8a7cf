// How the metadata messages write an HTTP status (its code and the standard reason phrase) and a
// failed request.
#pragma once

#include <string>
#include <string_view>

namespace lumavrik::metadata {

// The request's error as the provider `service` reports it: an answer over the size limit in words
// of its own, any other error unchanged.
std::string request_error_text(std::string_view service, std::string error);

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_text(long code);

}  // namespace lumavrik::metadata
