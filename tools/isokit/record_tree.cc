// record_tree.cc -- reading a directory tree from its directory records, breadth first.
#include "record_tree.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "image_bytes.h"
#include "image_file.h"
#include "isokit.h"
#include "ucs2_text.h"

namespace isokit::tool {

namespace {

// A directory record (ECMA-119 9.1).
//   OFFSET  SIZE  MEANING
//        0     1  length of the record
//        2     8  extent, both-endian (the little-endian half is read, as the library does)
//       10     8  data length, both-endian
//       25     1  file flags: 2 directory, 128 not the last record of a file in several parts
//       32     1  identifier length
//       33     n  identifier; a single 0x00 is the directory itself ("."), 0x01 its parent ("..")
constexpr size_t kLength = 0, kExtent = 2, kDataLength = 10, kFlags = 25, kIdentifierLength = 32, kIdentifier = 33;
// The 33 bytes in front of the identifier plus an identifier of at least one byte. readSector
// refuses shorter records, so takeRecord can read the fixed fields without further checks.
constexpr size_t kMinRecordBytes = 34;
constexpr uint8_t kDirectoryFlag = 2, kMoreExtentsFlag = 128;
constexpr uint64_t kSectorBytes = ISO_SECTOR_SIZE;
// A directory is read in pieces of up to this many sectors: one of 40 sectors takes three reads,
// of 16, 16 and 8.
constexpr uint32_t kChunkSectors = 16;

// True when the record's system use area holds a Rock Ridge SL or CL entry. The area follows the
// identifier and its pad byte; each entry gives its signature, then its length.
bool isRockRidgeLink(Bytes record) {
    const size_t identifierBytes = record[kIdentifierLength];
    // The pad byte brings the area to an even offset: an identifier of 4 bytes gives 33 + 4 + 1 =
    // 38, one of 5 gives 33 + 5 = 38. With no system use area, at lies at or just past the
    // record's end and the loop does not run.
    size_t at = kIdentifier + identifierBytes + (identifierBytes % 2 == 0 ? 1 : 0);
    while (at + 4 <= record.size()) {
        const size_t length = record[at + 2];
        // A length below 4 cannot cover the entry's own header, and a length of 0 would keep the
        // loop on the spot for ever. The entries behind a bad one cannot be found, so the record
        // then counts as no link.
        if (length < 4 || at + length > record.size()) return false;
        if ((record[at] == 'S' || record[at] == 'C') && record[at + 1] == 'L') return true;
        at += length;
    }
    return false;
}

// Reads one tree, once. Problems go to the caller's list as they are met, and reading goes on past
// a bad directory; just the sector budget ends the whole run early. The object is spent after
// read(), which moves the result out.
class TreeReader {
public:
    TreeReader(ImageFile &image, TreeKind tree, bool reportUnreadable, Problems &problems)
        : image_(image), reportUnreadable_(reportUnreadable), problems_(problems),
          imageSectors_(sectorsOf(image.sizeBytes())),
          // The directories of a valid tree never take more sectors than the image holds; a hostile
          // one whose extents overlap could, so that reading it would not be linear.
          budgetSectors_(imageSectors_) {
        result_.tree = tree;
    }

    // The directories vector is the queue as well as the result: takeRecord appends the
    // subdirectories it finds, and this loop reaches them after those found before, which gives
    // the breadth-first order. The size is asked again on every turn because it grows meanwhile.
    RecordTree read(RecordExtent root) {
        result_.directories.push_back(RecordDirectory{0, {}, {}, root, {}, {}});
        // With the root's sector entered first, a record that points back at the root becomes a
        // revisit instead of a new directory.
        seen_.emplace(root.sector, 0);
        for (uint32_t index = 0; index < result_.directories.size() && !stopped_; ++index) readDirectory(index);
        reportRevisits();
        return std::move(result_);
    }

private:
    void add(std::vector<std::string> names, std::string text) {
        problems_.push_back(Problem{std::move(names), std::move(text), result_.tree});
    }

    void readDirectory(uint32_t index) {
        // A copy, not a reference: takeRecord appends to result_.directories while this directory
        // is being read, which may move its elements.
        const RecordExtent extent = result_.directories[index].extent;
        const uint64_t sectors = sectorsOf(extent.lengthBytes);
        if (extent.sector >= imageSectors_) {
            if (reportUnreadable_) {
                add(result_.directoryNames(index),
                    fmt::format("the directory's extent (sector {}) lies past the end of the image file ({} sectors)", extent.sector,
                                imageSectors_));
            }
            // Leaving without finishDirectory keeps the missing '.' from being reported for a
            // directory that was not read at all.
            return;
        }
        // An extent that starts inside the image but ends outside is read as far as it goes: 10
        // sectors from sector 100 in an image of 105 give min(10, 5) = 5, and the problem names
        // sectors 100 to 109.
        uint64_t available = std::min<uint64_t>(sectors, imageSectors_ - extent.sector);
        if (available < sectors && reportUnreadable_) {
            add(result_.directoryNames(index), fmt::format("the directory's extent (sectors {} to {}) runs past the end of the image file ({} sectors)",
                                                           extent.sector, extent.sector + sectors - 1, imageSectors_));
        }
        // The extent is charged in full before its first sector is read. In an image of 100
        // sectors, after directories of 60 sectors together, one of 50 exceeds the 40 left and
        // stops the reading. Directories already queued stay in the result, without contents.
        if (available > budgetSectors_) {
            add({}, "the directories of this tree take more sectors than the image holds, so some of them overlap; "
                    "the check stopped reading the tree there");
            stopped_ = true;
            return;
        }
        budgetSectors_ -= available;
        Directory state{index};
        if (available == 0) finishDirectory(state);
        for (uint64_t done = 0; done < available && !state.damaged;) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, available - done));
            // The records handed to readSector and takeRecord are views into this buffer, so it
            // must not change size until the sectors of this chunk are done. What outlives the
            // chunk, such as an identifier, is copied.
            buffer_.resize(count * kSectorBytes);
            const uint64_t first = extent.sector + done;
            if (!image_.readSectors(static_cast<uint32_t>(first), count, buffer_.data())) {
                if (reportUnreadable_) add(result_.directoryNames(index), fmt::format("cannot read the directory: {}", image_.lastFailure()));
                // Entries taken from earlier chunks stay in the tree. When reportUnreadable_ is
                // off, the failure leaves no problem behind.
                return;
            }
            for (uint32_t k = 0; k < count && !state.damaged; ++k) {
                const uint64_t offset = (done + k) * kSectorBytes;
                // The last sector counts up to the recorded length: with sectors of 2048 bytes, a
                // length of 3000 gives 2048 bytes of the first and 952 of the second.
                const uint64_t used = std::min<uint64_t>(kSectorBytes, extent.lengthBytes - offset);
                readSector(state, Bytes(buffer_).subspan(k * kSectorBytes, static_cast<size_t>(used)), first + k);
            }
            done += count;
        }
        finishDirectory(state);
    }

    // What has to be remembered from one sector of a directory to the next. openFile is an index
    // into result_.files rather than a pointer, since that vector grows; UINT32_MAX means that no
    // file is open.
    struct Directory {
        uint32_t index;
        uint64_t records = 0;
        bool damaged = false;
        bool sawSelf = false;
        uint32_t openFile = UINT32_MAX;  // a file whose last record said more parts follow
    };

    // Takes the records of one sector in turn. A record may not cross into the next sector, so a
    // zero length byte ends this sector but not the directory: the caller goes on with the next
    // one.
    void readSector(Directory &state, Bytes sector, uint64_t sectorNumber) {
        for (size_t at = 0; at < sector.size();) {
            const size_t length = sector[at + kLength];
            if (length == 0) return;  // the rest of the sector is padding
            const std::optional<Bytes> record = slice(sector, at, length);
            const char *wrong = nullptr;
            // The order of the tests matters: the first makes sure that byte 32 lies in the
            // record, the second that there is a record to look into, and the third then reads
            // that byte. A record of 40 bytes can hold an identifier of 7 (33 + 7 = 40), but not
            // of 8.
            if (length < kMinRecordBytes) {
                wrong = "is shorter than a directory record";
            } else if (!record) {
                wrong = "runs past the end of its sector";
            } else if (kIdentifier + (*record)[kIdentifierLength] > length) {
                wrong = "holds an identifier longer than itself";
            }
            if (wrong != nullptr) {
                add(result_.directoryNames(state.index),
                    fmt::format("the directory record at byte {} of sector {} {}; the rest of the directory is not read", at, sectorNumber, wrong));
                // The next record is found by this one's length, so nothing behind a bad record
                // can be relied on. The flag ends the sector loop and the chunk loop, and keeps
                // finishDirectory from adding a second problem.
                state.damaged = true;
                return;
            }
            takeRecord(state, *record);
            at += length;
        }
    }

    // Files one record under its directory. Expects a record that passed the tests of readSector.
    void takeRecord(Directory &state, Bytes record) {
        const size_t identifierBytes = record[kIdentifierLength];
        const Bytes identifier = record.subspan(kIdentifier, identifierBytes);
        const uint32_t sector = loadLe32(record, kExtent);
        const uint32_t lengthBytes = loadLe32(record, kDataLength);
        const uint8_t flags = record[kFlags];
        const bool first = state.records++ == 0;
        // The length is tested first, so identifier[0] is not touched when the identifier is
        // empty.
        if (identifierBytes == 1 && identifier[0] <= 1) {
            // The directory itself and its parent: the first record must be the directory's own.
            if (first && identifier[0] == 0) {
                state.sawSelf = true;
                const uint32_t own = result_.directories[state.index].extent.sector;
                // A wrong sector is reported, but the directory is read on from the place its
                // parent's record gave.
                if (sector != own) {
                    add(result_.directoryNames(state.index),
                        fmt::format("the directory's own record ('.') gives sector {}, but the directory lies at sector {}", sector, own));
                }
            }
            return;
        }
        if (first) reportNoSelf(state);
        std::string id(reinterpret_cast<const char *>(identifier.data()), identifier.size());
        if ((flags & kDirectoryFlag) != 0) {
            // A directory record between two parts of a file ends that file; a later record of the
            // same name starts a new one.
            state.openFile = UINT32_MAX;
            // The index entered is the one the push_back below will give the new directory, so
            // nothing may be appended in between. When the sector is known already, emplace
            // changes nothing and at->second is the directory found there first.
            const auto [at, added] = seen_.emplace(sector, static_cast<uint32_t>(result_.directories.size()));
            if (!added) {
                result_.revisits.push_back(RecordTree::Revisit{state.index, at->second, std::move(id)});
                return;
            }
            // The name has to be made here, because id is moved away two lines further on.
            std::string name = recordName(id, result_.tree);
            result_.directories[state.index].subdirectories.push_back(at->second);
            result_.directories.push_back(RecordDirectory{state.index, std::move(id), std::move(name), {sector, lengthBytes}, {}, {}});
            return;
        }
        // Two things make a record the next part: the file record before it had the flag for more
        // parts, and the identifier is the same. Under another identifier the record starts a file
        // of its own, and the unfinished one keeps the parts it has.
        if (state.openFile != UINT32_MAX && result_.files[state.openFile].identifier == id) {
            // The next part of a file recorded in several parts.
            RecordFile &file = result_.files[state.openFile];
            file.moreExtents.push_back(RecordExtent{sector, lengthBytes});
            // Each part has a 32-bit length, the sum is kept in 64 bits: parts of 4,000,000,000
            // and 1,000,000,000 bytes make one file of 5,000,000,000.
            file.sizeBytes += lengthBytes;
        } else {
            const auto index = static_cast<uint32_t>(result_.files.size());
            const bool link = result_.tree == TreeKind::Iso9660 && isRockRidgeLink(record);
            result_.files.push_back(RecordFile{state.index, std::move(id), RecordExtent{sector, lengthBytes}, {}, lengthBytes, link});
            result_.directories[state.index].files.push_back(index);
            state.openFile = index;
        }
        // Without the flag this was the last part. With it, openFile stays set, across a sector
        // boundary too.
        if ((flags & kMoreExtentsFlag) == 0) state.openFile = UINT32_MAX;
    }

    // Reached from the first ordinary record and from finishDirectory; sawSelf also serves as the
    // mark that the message was given, so a second call adds nothing.
    void reportNoSelf(Directory &state) {
        if (state.sawSelf) return;
        state.sawSelf = true;  // said once
        add(result_.directoryNames(state.index),
            "the directory does not begin with its own record ('.'): its first sector is zeroed or overwritten, "
            "or the record pointing at it gives the wrong sector");
    }

    void finishDirectory(Directory &state) {
        // Covers the directory without a single record, for which takeRecord had no chance to
        // notice the missing '.'.
        if (state.records == 0 && !state.damaged) reportNoSelf(state);
    }

    // A record giving the extent of a directory above it makes the tree a loop; one giving the
    // extent of a directory elsewhere makes two directories one.
    void reportRevisits() {
        if (result_.revisits.empty()) return;
        const std::vector<RecordDirectory> &dirs = result_.directories;
        // Preorder numbers: a directory is above another when the other's number lies in its span.
        std::vector<uint32_t> enter(dirs.size()), leave(dirs.size());
        // A stack of its own instead of recursion, so that a very deep tree cannot exhaust the
        // call stack. The walk ends because a directory is listed as a subdirectory just once, by
        // the record that found it first.
        std::vector<std::pair<uint32_t, size_t>> stack{{0, 0}};
        uint32_t clock = 0;
        enter[0] = clock++;
        while (!stack.empty()) {
            auto &[index, next] = stack.back();
            if (next < dirs[index].subdirectories.size()) {
                // next is advanced before emplace_back below, which may move the stack's elements
                // and leave both references dangling.
                const uint32_t child = dirs[index].subdirectories[next++];
                enter[child] = clock++;
                stack.emplace_back(child, 0);
            } else {
                leave[index] = clock;
                stack.pop_back();
            }
        }
        for (const RecordTree::Revisit &revisit : result_.revisits) {
            std::vector<std::string> names = result_.directoryNames(revisit.holder);
            names.push_back(recordName(revisit.identifier, result_.tree));
            // With root 0, A 1, A/B 2 and C 3, A's span is 1 up to but not including 3. A record
            // in A/B that points at A gives 1 <= 2 < 3, a loop; one in C gives 3 < 3, which is
            // false, so the directory is shared. A directory that holds itself counts as a loop.
            const bool above = enter[revisit.target] <= enter[revisit.holder] && enter[revisit.holder] < leave[revisit.target];
            const std::vector<std::string> target = result_.directoryNames(revisit.target);
            const uint32_t sector = dirs[revisit.target].extent.sector;
            if (above) {
                add(std::move(names), fmt::format("the directory's extent (sector {}) is that of {}, a directory above it: the tree loops here",
                                                  sector, target.empty() ? std::string("the root") : shownPath(target)));
            } else {
                // The target cannot be the root here, as the root's span takes in every directory,
                // so its path is not empty.
                add(std::move(names), fmt::format("the directory's extent (sector {}) is that of the directory {}: two directories share it",
                                                  sector, shownPath(target)));
            }
        }
    }

    ImageFile &image_;
    bool reportUnreadable_;
    Problems &problems_;
    uint64_t imageSectors_;
    uint64_t budgetSectors_;
    bool stopped_ = false;
    RecordTree result_;
    std::unordered_map<uint32_t, uint32_t> seen_;  // directory extent -> directory index
    std::vector<unsigned char> buffer_;
};

}  // namespace

// Climbs the parent links and turns the names round; the root gives an empty list. The climb ends
// because the reader gives a directory a higher index than its parent.
std::vector<std::string> RecordTree::directoryNames(uint32_t directory) const {
    std::vector<std::string> names;
    for (uint32_t at = directory; at != 0; at = directories[at].parent) names.push_back(directories[at].name);
    std::reverse(names.begin(), names.end());
    return names;
}

std::vector<std::string> RecordTree::fileNames(uint32_t file) const {
    std::vector<std::string> names = directoryNames(files[file].directory);
    names.push_back(fileName(file));
    return names;
}

std::string RecordTree::fileName(uint32_t file) const { return recordName(files[file].identifier, tree); }

std::string recordName(const std::string &identifier, TreeKind tree) {
    std::string name = tree == TreeKind::Joliet ? ucs2ToUtf8(Bytes(reinterpret_cast<const unsigned char *>(identifier.data()), identifier.size()))
                                                : identifier;
    if (const size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    // More than two characters are required so that something is left of the name: ";1" stays as
    // it is.
    if (name.size() > 2 && name[name.size() - 2] == ';') {
        name.resize(name.size() - 2);
        // The dot goes when something other than dots stands before it: "README." becomes
        // "README", while ".." stays, because find_first_not_of finds nothing there.
        if (name.size() > 1 && name.back() == '.' && name.find_first_not_of('.') < name.size() - 1) name.pop_back();
    }
    return name;
}

DirectoryStart directoryStart(uint32_t sector, Bytes bytes) {
    const auto record = [&](size_t at, uint8_t identifier) -> std::optional<Bytes> {
        const std::optional<Bytes> head = slice(bytes, at, kMinRecordBytes);
        // The 34 fixed bytes must be there before any field is read, and the whole record is then
        // cut out by its own length, which may be larger when it has a system use area.
        if (!head || (*head)[kLength] < kMinRecordBytes || (*head)[kIdentifierLength] != 1 || (*head)[kIdentifier] != identifier ||
            ((*head)[kFlags] & kDirectoryFlag) == 0) {
            return std::nullopt;
        }
        return slice(bytes, at, (*head)[kLength]);
    };
    const std::optional<Bytes> self = record(0, 0);
    if (!self || loadLe32(*self, kExtent) != sector) return DirectoryStart::NotAStart;
    const std::optional<Bytes> parent = record(self->size(), 1);
    if (!parent) return DirectoryStart::NotAStart;
    const size_t behind = self->size() + parent->size();
    // A first byte other than zero behind the two records is the length of a third: with two
    // records of 34 bytes, that is byte 68. A data length above one sector counts as more without
    // a look at the other sectors.
    const bool more = loadLe32(*self, kDataLength) > kSectorBytes || (behind < bytes.size() && bytes[behind] != 0);
    return more ? DirectoryStart::Holds : DirectoryStart::Empty;
}

// Unreadable extents are reported here on purpose: a root that could not be read also yields no
// files and no subdirectories, and just the entry in problems tells it from an empty one.
bool rootHoldsNothing(ImageFile &image, TreeKind tree, RecordExtent root) {
    Problems problems;
    const RecordTree read = readRecordTree(image, tree, root, true, problems);
    return problems.empty() && read.directories.size() == 1 && read.files.empty() && read.revisits.empty();
}

RecordTree readRecordTree(ImageFile &image, TreeKind tree, RecordExtent root, bool reportUnreadable, Problems &problems) {
    return TreeReader(image, tree, reportUnreadable, problems).read(root);
}

}  // namespace isokit::tool
