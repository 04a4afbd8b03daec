// status_text.cc -- the library's status codes in the tool's messages.
#include "status_text.h"

#include <fmt/format.h>

namespace isokit::tool {

std::string statusText(IsoStatus status) { return fmt::format("{} ({})", IsoStatusName(status), status); }

}  // namespace isokit::tool
