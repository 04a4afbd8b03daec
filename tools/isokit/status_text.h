// status_text.h -- the library's status codes as the tool names them in its messages.
#pragma once

#include <cstdint>
#include <string>

#include "isokit.h"

namespace isokit::tool {

// "ReadFailed (10)", the form every message of the tool uses; the name is the header's
// IsoStatusName, so a number the library does not document reads "Unknown (2)".
std::string statusText(IsoStatus status);

}  // namespace isokit::tool
