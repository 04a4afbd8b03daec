// plural.cc -- English plurals of the few nouns the tool counts.
#include "plural.h"

#include <fmt/format.h>

namespace isokit::tool {

std::string plural(uint64_t count, std::string_view noun) {
    if (count == 1) return fmt::format("1 {}", noun);
    // "directory", "entry": a consonant before the 'y' makes "-ies".
    if (noun.size() >= 2 && noun.back() == 'y' && std::string_view("aeiou").find(noun[noun.size() - 2]) == std::string_view::npos) {
        return fmt::format("{} {}ies", count, noun.substr(0, noun.size() - 1));
    }
    return fmt::format("{} {}s", count, noun);
}

}  // namespace isokit::tool
