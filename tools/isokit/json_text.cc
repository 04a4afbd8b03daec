// json_text.cc -- JSON text with every control character escaped.
#include "json_text.h"

#include <fmt/format.h>

namespace isokit::tool {

std::string jsonText(const nlohmann::ordered_json &value, int indent) {
    const std::string dumped = value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The dump escapes U+0000..U+001F; DEL is 7F and U+0080..U+009F are C2 80..C2 9F, which stand
    // only inside strings and there only as whole characters (the dump is valid UTF-8).
    std::string out;
    out.reserve(dumped.size());
    for (size_t at = 0; at < dumped.size(); ++at) {
        const auto byte = static_cast<unsigned char>(dumped[at]);
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && at + 1 < dumped.size() && static_cast<unsigned char>(dumped[at + 1]) <= 0x9F) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(dumped[++at]));
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

}  // namespace isokit::tool
