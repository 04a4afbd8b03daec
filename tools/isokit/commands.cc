// commands.cc -- what the subcommands' option tables share.
#include "commands.h"

namespace isokit::tool {

std::string examples(std::initializer_list<const char *> lines) {
    std::string text = "Examples:";
    for (const char *line : lines) text += std::string("\n  ") + line;
    return text;
}

CLI::Validator maxBytes(size_t limit) {
    return CLI::Validator(
        [limit](std::string &value) -> std::string {
            if (value.size() > limit) return "at most " + std::to_string(limit) + " bytes";
            return {};
        },
        "");
}

}  // namespace isokit::tool
