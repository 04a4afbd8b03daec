// ucs2_text.cc -- decoding Joliet's UCS-2 texts.
#include "ucs2_text.h"

namespace isokit::tool {

namespace {

// The caller has already replaced lone surrogates and passes at most 0x10FFFF, so four bytes are
// enough; 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::string ucs2ToUtf8(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // Adding to at, not subtracting from the unsigned size, keeps an empty input from wrapping
    // round.
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        uint32_t unit = loadBe16(bytes, at);
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            const uint32_t low = loadBe16(bytes, at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes both halves.
                at += 2;
                continue;
            }
        }
        // Only this unit is used up, so D800 0041 gives U+FFFD and then A.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        appendUtf8(out, unit);
    }
    return out;
}

}  // namespace isokit::tool
