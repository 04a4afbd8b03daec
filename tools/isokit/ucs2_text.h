// ucs2_text.h -- Joliet texts (UCS-2, big-endian, as the image holds them) as UTF-8.
#pragma once

#include <string>

#include "image_bytes.h"

namespace isokit::tool {

// Each pair of bytes one code unit, a pair of surrogates taken together; a lone surrogate becomes
// U+FFFD and an odd last byte is left out.
std::string ucs2ToUtf8(Bytes bytes);

}  // namespace isokit::tool
