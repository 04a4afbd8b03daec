// status_text.h -- the library's status codes as the tool names them in its messages.
#pragma once

#include <cstdint>
#include <string>

#include "isokit.h"

namespace isokit::tool {

// "ReadFailed" for 10; "Unknown" for a number the library does not document.
const char *statusName(IsoStatus status);

// "ReadFailed (10)": the form every message of the tool uses.
std::string statusText(IsoStatus status);

}  // namespace isokit::tool
