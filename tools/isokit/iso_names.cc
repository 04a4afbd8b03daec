// iso_names.cc -- mapping source names to strict ISO 9660 names and to Joliet names.
#include "iso_names.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <numeric>
#include <string_view>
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
    // The '.' before an empty extension is recorded all the same ("README.;1"), so it counts.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == sourceName.size()) {
        std::string_view base = sourceName;
        if (dot != std::string_view::npos && dot != 0 && dot + 1 == sourceName.size()) base = sourceName.substr(0, dot);
        return Split{mapCharacters(base, kIsoFileNameMax - 1), {}};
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
    const size_t limit = directory ? kIsoDirectoryNameMax : kIsoFileNameMax - 1 - split.extension.size();
    std::string base = split.base.substr(0, limit > suffix.size() ? std::min(split.base.size(), limit - suffix.size()) : 0);
    return joinName(base + suffix, split.extension);
}

Split splitRequest(const IsoNameRequest &request) {
    if (request.directory) return Split{mapCharacters(request.sourceName, kIsoDirectoryNameMax), {}};
    return splitFileName(request.sourceName);
}

// The characters of text in the current character set; false when a byte sequence is none.
bool toWide(std::string_view text, std::wstring &out) {
    out.clear();
    std::mbstate_t state{};
    size_t at = 0;
    while (at < text.size()) {
        wchar_t wide = 0;
        const size_t used = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) return false;
        out.push_back(wide);
        at += used;
    }
    return true;
}

std::string fromWide(const std::wstring &text) {
    std::string out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t c : text) {
        const size_t used = std::wcrtomb(bytes, c, &state);
        // Every character here came from this character set, or is '_' or a digit.
        if (used != static_cast<size_t>(-1)) out.append(bytes, used);
    }
    return out;
}

size_t utf16Length(const std::wstring &text) {
    size_t units = 0;
    for (const wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

// name with "_<n>" before the extension of a file (or at the end), the part before it cut so that
// the whole keeps within kJolietNameMax units.
std::wstring numberedJolietName(const std::wstring &name, bool directory, unsigned number) {
    size_t dot = directory ? std::wstring::npos : name.rfind(L'.');
    if (dot == 0 || (dot != std::wstring::npos && dot + 1 == name.size())) dot = std::wstring::npos;
    std::wstring base = dot == std::wstring::npos ? name : name.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    const std::wstring suffix = L"_" + std::to_wstring(number);
    while (!base.empty() && utf16Length(base) + utf16Length(suffix) + utf16Length(extension) > kJolietNameMax) base.pop_back();
    return base + suffix + extension;
}

// Gives every claimant (in byte order of their source names) its natural name where that is free,
// then each of the others the first numbered name that is free; in two rounds, so that no
// numbered name takes a natural one.
template <typename Natural, typename Numbered>
// taken views the names already given, in names itself (sized once, so they never move): a
// directory of 200,000 files holds its names once, not twice.
void claimNames(const std::vector<size_t> &claimants, std::unordered_set<std::string_view> &taken, std::vector<std::string> &names,
                Natural natural, Numbered numbered) {
    std::vector<size_t> clashing;
    for (const size_t i : claimants) {
        std::string name = natural(i);
        if (taken.count(name) == 0) {
            names[i] = std::move(name);
            taken.insert(names[i]);
        } else {
            clashing.push_back(i);
        }
    }
    for (const size_t i : clashing) {
        for (unsigned number = 1;; ++number) {
            std::string candidate = numbered(i, number);
            if (taken.count(candidate) == 0) {
                names[i] = std::move(candidate);
                taken.insert(names[i]);
                break;
            }
        }
    }
}

}  // namespace

bool jolietForbidden(wchar_t c) {
    return (c >= 0 && c < 0x20) || c == L'*' || c == L'/' || c == L':' || c == L';' || c == L'?' || c == L'\\';
}

std::vector<std::string> assignJolietNames(const std::vector<IsoNameRequest> &requests) {
    std::vector<std::string> names(requests.size());
    // Only the names that had to change keep their wide form.
    std::vector<std::wstring> mapped(requests.size());
    std::unordered_set<std::string_view> taken;
    taken.reserve(requests.size());
    std::vector<size_t> changed;
    // First the names that stay as they are: an entry whose name is fine never loses it to one
    // that had to be changed.
    std::wstring wide;
    for (size_t i = 0; i < requests.size(); ++i) {
        wide.clear();
        if (!toWide(requests[i].sourceName, wide) || std::none_of(wide.begin(), wide.end(), jolietForbidden)) {
            names[i] = std::string(requests[i].sourceName);
            taken.insert(names[i]);
        } else {
            std::replace_if(wide.begin(), wide.end(), jolietForbidden, L'_');
            mapped[i] = wide;
            changed.push_back(i);
        }
    }
    std::sort(changed.begin(), changed.end(), [&](size_t a, size_t b) { return requests[a].sourceName < requests[b].sourceName; });
    claimNames(changed, taken, names, [&](size_t i) { return fromWide(mapped[i]); },
               [&](size_t i, unsigned number) { return fromWide(numberedJolietName(mapped[i], requests[i].directory, number)); });
    return names;
}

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
    std::unordered_set<std::string_view> taken;
    taken.reserve(requests.size());
    for (const size_t i : order) splits[i] = splitRequest(requests[i]);
    claimNames(order, taken, names, [&](size_t i) { return joinName(splits[i].base, splits[i].extension); },
               [&](size_t i, unsigned number) { return numberedName(splits[i], requests[i].directory, number); });
    return names;
}

std::string isoFileIdentifier(std::string_view isoName, bool versionSuffix) {
    std::string identifier(isoName);
    if (!versionSuffix) return identifier;
    if (identifier.find('.') == std::string::npos) identifier += '.';
    return identifier + ";1";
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
