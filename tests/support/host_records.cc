// host_records.cc -- building and decoding the records a host exchanges with the library.
#include "support/host_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace isokit::test {

// Turns test rows into the packed entries a host passes to the library, and turns packed listing
// bytes back into structs that tests can compare and print. pack measures an entry with a null
// destination, grows the buffer by that much and packs again into the new space. Decoding steps
// from record to record by the length of the name just read.
std::vector<std::uint8_t> pack(const std::vector<EntryRow> &entries) {
    std::vector<std::uint8_t> out;
    for (const EntryRow &e : entries) {
        IsoBuildEntry header{};
        header.sizeLow = e.size;
        header.kind = e.kind;
        header.year = e.year;
        header.month = e.month;
        header.day = e.day;
        header.hour = e.hour;
        header.minute = e.minute;
        header.second = e.second;
        const std::size_t at = out.size();
        out.resize(at + IsoPackBuildEntry(nullptr, 0, &header, e.name.c_str()));
        IsoPackBuildEntry(out.data() + at, out.size() - at, &header, e.name.c_str());
    }
    // An empty vector may give a null data(); reserving one byte gives it storage without changing
    // its size.
    out.reserve(1);
    return out;
}

IsoVolumeText volumeText(const std::string &date, const std::string &volumeId, const std::string &applicationId) {
    IsoVolumeText text{};
    // A text that fills its slot gets no terminator.
    std::memcpy(text.date, date.data(), std::min(date.size(), sizeof text.date));
    std::memcpy(text.volumeId, volumeId.data(), std::min(volumeId.size(), sizeof text.volumeId));
    std::memcpy(text.applicationId, applicationId.data(), std::min(applicationId.size(), sizeof text.applicationId));
    return text;
}

void PrintTo(const ListedEntry &e, std::ostream *os) {
    *os << "{\"" << e.name << "\", kind " << int{e.kind} << ", " << e.size << " bytes, " << e.year << '-'
        << int{e.month} << '-' << int{e.day} << ' ' << int{e.hour} << ':' << int{e.minute} << ':' << int{e.second}
        << '}';
}

ListedEntry decodeEntry(const void *bytes) {
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    ListedEntry e;
    // Five bytes, low first, widened before shifting since the last moves by 32 bits: 00 00 00 00
    // 01 is 4 GiB.
    e.size = std::uint64_t{p[0]} | (std::uint64_t{p[1]} << 8) | (std::uint64_t{p[2]} << 16) |
             (std::uint64_t{p[3]} << 24) | (std::uint64_t{p[4]} << 32);
    e.kind = p[5];
    e.year = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
    e.month = p[8];
    e.day = p[9];
    e.hour = p[10];
    e.minute = p[11];
    e.second = p[12];
    e.name = reinterpret_cast<const char *>(p + 13);
    return e;
}

std::vector<ListedEntry> decodeListing(const std::uint8_t *bytes, std::size_t size) {
    std::vector<ListedEntry> out;
    std::size_t at = 0;
    // A record needs 13 header bytes and a NUL, and the NUL must lie inside the listing before
    // decodeEntry reads the name as a C string. The first test also keeps size - at - 13 from
    // wrapping.
    while (at + 14 <= size && std::memchr(bytes + at + 13, 0, size - at - 13) != nullptr) {
        out.push_back(decodeEntry(bytes + at));
        at += 14 + out.back().name.size();
    }
    EXPECT_EQ(at, size) << "records must fill the listing exactly";
    return out;
}

std::vector<ListedEntry> decodeListing(const std::vector<std::uint8_t> &listing) {
    return decodeListing(listing.data(), listing.size());
}

std::vector<std::string> namesOf(const std::vector<ListedEntry> &entries) {
    std::vector<std::string> out;
    for (const ListedEntry &e : entries) out.push_back(e.name);
    return out;
}

}  // namespace isokit::test
