// json_text.h -- JSON as the tool writes it, for programs to read.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace isokit::tool {

// value as JSON text (indent as nlohmann's dump takes it, -1: one line). Text that is no valid
// UTF-8 gets U+FFFD in place of the bad bytes; every control character is escaped, DEL and the
// C1 controls (U+007F..U+009F) as well as those JSON requires, so that the text passes through a
// terminal unharmed, as the tool's other output does.
std::string jsonText(const nlohmann::ordered_json &value, int indent = -1);

}  // namespace isokit::tool
