// plural.h -- counts with their nouns, for every line that prints one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace isokit::tool {

// "1 file", "0 files", "2 directories": noun is the singular.
std::string plural(uint64_t count, std::string_view noun);

}  // namespace isokit::tool
