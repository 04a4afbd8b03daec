// iso_names.cc -- mapping source names to strict ISO 9660 names.
#include "iso_names.h"

#include <algorithm>
#include <cwchar>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

namespace isokit::tool {

namespace {

// One character of the result per character of the source (not per byte): letters go upper
// case, digits and '_' stay, everything else (including non-ASCII characters) becomes '_'.
std::string mapCharacters(std::string_view text, size_t limit) {
    std::string out;
    std::mbstate_t state{};
    size_t at = 0;
    while (at < text.size() && out.size() < limit) {
        wchar_t wide = 0;
        size_t used = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            state = std::mbstate_t{};
            used = 1;
            wide = L'_';
        }
        at += used;
        if (wide >= L'a' && wide <= L'z') {
            out.push_back(static_cast<char>(wide - L'a' + 'A'));
        } else if ((wide >= L'A' && wide <= L'Z') || (wide >= L'0' && wide <= L'9') || wide == L'_') {
            out.push_back(static_cast<char>(wide));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

struct Split {
    std::string base;
    std::string extension;  // empty: no '.'
};

Split splitFileName(std::string_view sourceName) {
    const size_t dot = sourceName.rfind('.');
    // A leading dot marks a hidden file, not an extension; a trailing one separates nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == sourceName.size()) {
        std::string_view base = sourceName;
        if (dot != std::string_view::npos && dot != 0 && dot + 1 == sourceName.size()) base = sourceName.substr(0, dot);
        return Split{mapCharacters(base, kIsoFileNameMax), {}};
    }
    Split split;
    split.extension = mapCharacters(sourceName.substr(dot + 1), kIsoExtensionMax);
    split.base = mapCharacters(sourceName.substr(0, dot), kIsoFileNameMax - 1 - split.extension.size());
    return split;
}

std::string joinName(const std::string &base, const std::string &extension) {
    return extension.empty() ? base : base + "." + extension;
}

// base with "_<n>" at its end, cut so that the whole name keeps within its limit.
std::string numberedName(const Split &split, bool directory, unsigned number) {
    const std::string suffix = fmt::format("_{}", number);
    const size_t limit = directory ? kIsoDirectoryNameMax : kIsoFileNameMax - (split.extension.empty() ? 0 : split.extension.size() + 1);
    std::string base = split.base.substr(0, limit > suffix.size() ? std::min(split.base.size(), limit - suffix.size()) : 0);
    return joinName(base + suffix, split.extension);
}

Split splitRequest(const IsoNameRequest &request) {
    if (request.directory) return Split{mapCharacters(request.sourceName, kIsoDirectoryNameMax), {}};
    return splitFileName(request.sourceName);
}

}  // namespace

std::string naturalIsoName(std::string_view sourceName, bool directory) {
    const Split split = splitRequest(IsoNameRequest{sourceName, directory});
    return joinName(split.base, split.extension);
}

std::vector<std::string> assignIsoNames(const std::vector<IsoNameRequest> &requests) {
    std::vector<size_t> order(requests.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return requests[a].sourceName < requests[b].sourceName; });

    std::vector<std::string> names(requests.size());
    std::vector<Split> splits(requests.size());
    std::unordered_set<std::string> taken;
    taken.reserve(requests.size() * 2);
    std::vector<size_t> clashing;
    for (const size_t i : order) {
        splits[i] = splitRequest(requests[i]);
        std::string natural = joinName(splits[i].base, splits[i].extension);
        if (taken.insert(natural).second) {
            names[i] = std::move(natural);
        } else {
            clashing.push_back(i);
        }
    }
    // Second round, so that no natural name is taken by a numbered one.
    for (const size_t i : clashing) {
        for (unsigned number = 1;; ++number) {
            std::string candidate = numberedName(splits[i], requests[i].directory, number);
            if (taken.insert(candidate).second) {
                names[i] = std::move(candidate);
                break;
            }
        }
    }
    return names;
}

bool isoNameLess(std::string_view a, std::string_view b) {
    const size_t dotA = a.find('.');
    const size_t dotB = b.find('.');
    const std::string_view baseA = a.substr(0, dotA), baseB = b.substr(0, dotB);
    // Blank padding sorts a name before every longer name it begins: plain comparison does that,
    // since every character allowed here sorts after the blank.
    if (baseA != baseB) return baseA < baseB;
    const std::string_view extA = dotA == std::string_view::npos ? std::string_view() : a.substr(dotA + 1);
    const std::string_view extB = dotB == std::string_view::npos ? std::string_view() : b.substr(dotB + 1);
    return extA < extB;
}

}  // namespace isokit::tool
