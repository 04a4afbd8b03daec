// iso_names.cc -- mapping source names to strict ISO 9660 names and to Joliet names.
#include "iso_names.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string_view>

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

// The names already given in one directory, as entry numbers in an open-addressed table twice
// the directory's size: four bytes a slot, where a set of strings would take a node and a copy
// of the name per entry. nameOf(entry) gives an entry's name once it is in the table.
template <typename NameOf>
class TakenNames {
public:
    TakenNames(size_t entries, NameOf nameOf) : nameOf_(nameOf) {
        size_t slots = 16;
        while (slots < 2 * entries) slots *= 2;
        slots_.assign(slots, kFree);
    }

    // The slot that holds name, or the free slot where it would go.
    size_t slotOf(std::string_view name) const {
        const size_t mask = slots_.size() - 1;
        for (size_t at = std::hash<std::string_view>{}(name) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == kFree || nameOf_(slots_[at]) == name) return at;
        }
    }
    bool isFree(size_t slot) const { return slots_[slot] == kFree; }
    void put(size_t slot, size_t entry) { slots_[slot] = static_cast<uint32_t>(entry); }
    void add(size_t entry) { put(slotOf(nameOf_(entry)), entry); }

private:
    static constexpr uint32_t kFree = UINT32_MAX;
    NameOf nameOf_;
    std::vector<uint32_t> slots_;
};

// Gives every claimant k (0..count-1, in byte order of their source names; entryOf(k) is its
// entry) its natural name where that is free, then each of the others the first numbered name
// that is free; in two rounds, so that no numbered name takes a natural one.
template <typename EntryOf, typename Taken, typename Natural, typename Numbered>
void claimNames(size_t count, EntryOf entryOf, Taken &taken, NameList &names, Natural natural, Numbered numbered) {
    std::vector<size_t> clashing;
    for (size_t k = 0; k < count; ++k) {
        const std::string name = natural(k);
        const size_t slot = taken.slotOf(name);
        if (taken.isFree(slot)) {
            names.give(entryOf(k), name);
            taken.put(slot, entryOf(k));
        } else {
            clashing.push_back(k);
        }
    }
    for (const size_t k : clashing) {
        for (unsigned number = 1;; ++number) {
            const std::string candidate = numbered(k, number);
            const size_t slot = taken.slotOf(candidate);
            if (taken.isFree(slot)) {
                names.give(entryOf(k), candidate);
                taken.put(slot, entryOf(k));
                break;
            }
        }
    }
}

}  // namespace

bool jolietForbidden(wchar_t c) {
    return (c >= 0 && c < 0x20) || c == L'*' || c == L'/' || c == L':' || c == L';' || c == L'?' || c == L'\\';
}

void NameList::give(size_t i, std::string_view name) {
    if (pool_.size() + name.size() > kNotGiven) throw std::length_error("the names of one directory take more than 4 GiB");
    // Names are a file-system name's length at most (255 bytes on Linux); a longer one is a fault.
    if (name.size() > UINT16_MAX) throw std::length_error("a name of more than 65535 bytes");
    at_[i] = static_cast<uint32_t>(pool_.size());
    length_[i] = static_cast<uint16_t>(name.size());
    pool_.append(name);
}

std::vector<std::string> NameList::strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
    return out;
}

// The Joliet form of source, its forbidden characters made '_', in wide; false when source keeps
// its name (it has no forbidden character, or it is no valid text in the current character set).
bool changedJolietName(std::string_view source, std::wstring &wide) {
    if (!toWide(source, wide) || std::none_of(wide.begin(), wide.end(), jolietForbidden)) return false;
    std::replace_if(wide.begin(), wide.end(), jolietForbidden, L'_');
    return true;
}

NameList assignJolietNameList(const std::vector<IsoNameRequest> &requests) {
    NameList names(requests.size());
    // Only the entries whose names have to change are listed, by number: their wide forms are
    // made again where they are used, so that a directory of 200,000 renamed files does not hold
    // 200,000 wide strings.
    std::vector<uint32_t> changed;
    size_t changedBytes = 0;
    std::wstring wide;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!changedJolietName(requests[i].sourceName, wide)) continue;
        changed.push_back(static_cast<uint32_t>(i));
        changedBytes += requests[i].sourceName.size();
    }
    // Most directories change nothing, and need no table of the names taken.
    if (changed.empty()) return names;
    // A changed name is as long as its source (each character replaced is one byte, and so is
    // '_'); a numbered one a few bytes longer.
    names.reserve(changedBytes + changedBytes / 16);
    // First the names that stay as they are: an entry whose name is fine never loses it to one
    // that had to be changed.
    auto nameOf = [&](size_t i) { return names.given(i) ? names[i] : requests[i].sourceName; };
    TakenNames<decltype(nameOf)> taken(requests.size(), nameOf);
    size_t next = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (next < changed.size() && changed[next] == i) {
            ++next;
        } else {
            taken.add(i);
        }
    }
    std::sort(changed.begin(), changed.end(), [&](uint32_t a, uint32_t b) { return requests[a].sourceName < requests[b].sourceName; });
    // The wide form of the claimant being named, made once for all the numbers it tries.
    size_t wideFor = SIZE_MAX;
    auto wideOf = [&](size_t k) -> const std::wstring & {
        if (wideFor != k) changedJolietName(requests[changed[k]].sourceName, wide), wideFor = k;
        return wide;
    };
    claimNames(changed.size(), [&](size_t k) { return changed[k]; }, taken, names, [&](size_t k) { return fromWide(wideOf(k)); },
               [&](size_t k, unsigned number) { return fromWide(numberedJolietName(wideOf(k), requests[changed[k]].directory, number)); });
    return names;
}

std::vector<std::string> assignJolietNames(const std::vector<IsoNameRequest> &requests) {
    const NameList changed = assignJolietNameList(requests);
    std::vector<std::string> names;
    names.reserve(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) names.emplace_back(changed.given(i) ? changed[i] : requests[i].sourceName);
    return names;
}

std::string naturalIsoName(std::string_view sourceName, bool directory) {
    const Split split = splitRequest(IsoNameRequest{sourceName, directory});
    return joinName(split.base, split.extension);
}

NameList assignIsoNameList(const std::vector<IsoNameRequest> &requests) {
    std::vector<uint32_t> order(requests.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return requests[a].sourceName < requests[b].sourceName; });

    NameList names(requests.size());
    auto nameOf = [&](size_t i) { return names[i]; };
    TakenNames<decltype(nameOf)> taken(requests.size(), nameOf);
    // The split of the entry being numbered, made once for all the numbers it tries.
    size_t splitFor = SIZE_MAX;
    Split split;
    claimNames(order.size(), [&](size_t k) { return order[k]; }, taken, names,
               [&](size_t k) {
                   const Split natural = splitRequest(requests[order[k]]);
                   return joinName(natural.base, natural.extension);
               },
               [&](size_t k, unsigned number) {
                   if (splitFor != k) split = splitRequest(requests[order[k]]), splitFor = k;
                   return numberedName(split, requests[order[k]].directory, number);
               });
    return names;
}

std::vector<std::string> assignIsoNames(const std::vector<IsoNameRequest> &requests) { return assignIsoNameList(requests).strings(); }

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
