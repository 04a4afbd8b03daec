// text.cc -- counts, statuses, entry kinds, dates and sizes as text.
#include "text.h"

#include <fmt/format.h>

#include "messages.h"

namespace isokit::tool {

std::string plural(uint64_t count, std::string_view noun) {
    if (count == 1) return fmt::format("1 {}", noun);
    // "directory", "entry": a consonant before the 'y' makes "-ies".
    if (noun.size() >= 2 && noun.back() == 'y' && std::string_view("aeiou").find(noun[noun.size() - 2]) == std::string_view::npos) {
        return fmt::format("{} {}ies", count, noun.substr(0, noun.size() - 1));
    }
    return fmt::format("{} {}s", count, noun);
}

std::string statusText(IsoStatus status) { return fmt::format("{} ({})", IsoStatusName(status), status); }

const char *kindName(uint8_t kind) {
    switch (kind) {
        case ISO_KIND_FILE: return "file";
        case ISO_KIND_HIDDEN_FILE: return "hidden";
        case ISO_KIND_DIRECTORY: return "directory";
        default: return "other";
    }
}

std::string neitherFileNorDirectory(const std::string &path) {
    return fmt::format("{} is neither a file nor a directory in the image (its record is of an unknown kind)", quote(path));
}

namespace {

// The record is packed: its fields are copied out before fmt takes them by reference.
std::string formatDate(const IsoEntryInfo &info, char separator, const char *zone) {
    const unsigned year = info.year, month = info.month, day = info.day;
    const unsigned hour = info.hour, minute = info.minute, second = info.second;
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}", year, month, day, separator, hour, minute, second, zone);
}

}  // namespace

std::string dateText(const IsoEntryInfo &info) { return formatDate(info, ' ', " UTC"); }

std::string dateIso8601(const IsoEntryInfo &info) { return formatDate(info, 'T', "Z"); }

timespec recordedTime(const IsoEntryInfo &info) {
    return timespec{static_cast<time_t>(utcSeconds(info.year, info.month, info.day, info.hour, info.minute, info.second)), 0};
}

int64_t utcSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    // Days from 1970-01-01 to the first of the month, the year taken from March on, so that the
    // leap day comes last.
    month -= 1;  // 0..11 when in range
    year += month >= 0 ? month / 12 : (month - 11) / 12;
    month = ((month % 12) + 12) % 12;
    const int64_t marchYear = month < 2 ? year - 1 : year;
    const int64_t era = (marchYear >= 0 ? marchYear : marchYear - 399) / 400;
    const int64_t yearOfEra = marchYear - era * 400;
    const int64_t monthFromMarch = (month + 10) % 12;
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468 + (day - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string humanBytes(uint64_t bytes) {
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return fmt::format("{} B", bytes);
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace isokit::tool
