// How the metadata messages write an HTTP status: its code and the standard reason phrase.
#pragma once

#include <string>

namespace lumavrik::metadata {

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_text(long code);

}  // namespace lumavrik::metadata
