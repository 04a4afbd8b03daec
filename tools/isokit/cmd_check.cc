// cmd_check.cc -- `isokit check`: reads every directory and every file of an image, writes nothing,
// and reports each problem with its path.
//
// The library's walk reads the tree once, in extraction mode, so that every file's data passes by
// (into no file). Where the walk stops at a directory it cannot read, that directory is reported
// and the subdirectories the walk had still to enter are walked one by one, so that one bad
// directory hides nothing else.
#include <climits>
#include <optional>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "buffered_stdout.h"
#include "commands.h"
#include "json_text.h"
#include "descriptors.h"
#include "layout_check.h"
#include "messages.h"
#include "problems.h"
#include "session.h"
#include "text.h"
#include "walk_tracker.h"

namespace isokit::tool {

namespace {

struct CheckOptions {
    std::string image;
    bool json = false;
    bool isoNames = false;  // the ISO 9660 tree, also where there is a Joliet one
};


// A hostile image can make every directory fail and point back at its ancestors; past this many
// failed walks the check stops looking.
constexpr size_t kMaxWalks = 1000;

std::string byteCount(uint64_t bytes) { return plural(bytes, "byte"); }

class Checker : public ReadHandler {
public:
    Checker(ReadSession &session, const Descriptor &descriptor)
        : session_(session),
          volumeSectors_(descriptor.volumeSpaceSectors),
          rootSector_(descriptor.rootSector),
          rootSectors_(static_cast<uint32_t>((uint64_t{descriptor.rootBytes} + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE)) {}

    // Checks the directory at names and everything below it.
    void checkTree(const std::vector<std::string> &names) {
        if (++walks_ > kMaxWalks) {
            if (!gaveUp_) {
                add({}, fmt::format("the tree had to be walked in more than {} parts around directories that cannot be read; "
                                    "the check stopped there",
                                    kMaxWalks));
            }
            gaveUp_ = true;
            return;
        }
        const IsoStatus entered = enter(names);
        if (entered == ISO_NO_ENTRIES) return;
        if (entered != ISO_OK) {
            addUnreadableDirectory(names, entered);
            return;
        }
        // A directory reached again through another record (a loop in the tree) is checked once.
        if (firstRead_ != UINT64_MAX && !started_.insert(firstRead_).second) return;
        checkDirectory(names, session_.listCurrent());
        checkSectors(names, readsBeforeEntry_, "directory");

        prefix_ = names;
        tracker_ = WalkTracker(session_.handle());
        readsBeforeEntry_.clear();
        const IsoStatus status = session_.walk(ISO_WALK_EXTRACT, nullptr);
        finishFile();
        if (status == ISO_OK) return;
        // The walk stopped where it could not go on. Of the subdirectories it had still to enter,
        // the first that cannot be entered is the culprit; those before it were empty or entered
        // already, those after it are walked now.
        const std::vector<std::vector<std::string>> pending = tracker_.pendingNames();
        size_t culprit = pending.size();
        for (size_t i = 0; i < pending.size() && culprit == pending.size(); ++i) {
            std::vector<std::string> full = names;
            full.insert(full.end(), pending[i].begin(), pending[i].end());
            const IsoStatus again = enter(full);
            if (again != ISO_OK && again != ISO_NO_ENTRIES) {
                addUnreadableDirectory(full, again);
                culprit = i;
            }
        }
        if (culprit == pending.size()) {
            add(names, fmt::format("{} walking the tree below this directory", statusText(status)));
            return;
        }
        for (size_t i = culprit + 1; i < pending.size(); ++i) {
            std::vector<std::string> full = names;
            full.insert(full.end(), pending[i].begin(), pending[i].end());
            checkTree(full);
        }
    }

    // The image file itself against the size its descriptor declares.
    void checkImageSize(uint64_t fileBytes) {
        const uint64_t declared = uint64_t{volumeSectors_} * ISO_SECTOR_SIZE;
        if (fileBytes < declared) {
            add({}, fmt::format("the image file holds {}, {} fewer than the {} sectors its volume descriptor declares", byteCount(fileBytes),
                                declared - fileBytes, volumeSectors_));
        }
        fileBytes_ = fileBytes;
    }

    uint8_t receive(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length, uint8_t readOk, uint8_t continued,
                    uint8_t last) override {
        // A directory is announced once, with no data, as a piece that continues.
        if (!continued || data == nullptr) {
            finishFile();
            tracker_.note(path, info);
            std::vector<std::string> names = prefix_;
            const std::vector<std::string> &below = tracker_.directoryNames();
            names.insert(names.end(), below.begin(), below.end());
            if (tracker_.startedDirectory() && !below.empty()) {
                // Reads before this entry's own: the directory's sectors.
                std::vector<SectorRead> directoryReads = readsBeforeEntry_;
                if (data != nullptr && length > 0 && !directoryReads.empty()) directoryReads.pop_back();
                checkSectors(names, directoryReads, "directory");
                checkDirectory(names, tracker_.directoryEntries());
            }
            names.emplace_back(IsoEntryName(info));
            if (data == nullptr && info->kind == ISO_KIND_DIRECTORY) {
                ++directories_;
                readsBeforeEntry_.clear();
                return ISO_DATA_GO_ON;
            }
            file_ = OpenFile{};
            file_.names = std::move(names);
            file_.size = viewEntry(info).size;
            ++files_;
        }
        readsBeforeEntry_.clear();
        if (length > 0 && lastRead_.count > 0) {
            if (file_.firstSector == UINT64_MAX) file_.firstSector = lastRead_.sector;
            const uint64_t end = lastRead_.sector + lastRead_.count;
            if (end > volumeSectors_) file_.pastVolume = true;
        }
        if (!readOk) {
            const uint64_t chunkStart = lastRead_.sector * ISO_SECTOR_SIZE;
            if (chunkStart + length > fileBytes_) {
                // The data runs past the image's end: the rest of the file is not there either.
                file_.pastEnd = true;
                file_.last = true;
                finishFile();
                return ISO_DATA_SKIP_REST;
            }
            file_.unreadableBytes += length;
            if (file_.failure.empty() && session_.image().anyFailure()) file_.failure = session_.image().lastFailure();
        } else {
            bytes_ += length;
        }
        if (last) {
            file_.last = true;
            finishFile();
        }
        return ISO_DATA_GO_ON;
    }

    void sectorsRead(uint32_t sector, uint32_t count, bool, const void *) override {
        lastRead_ = SectorRead{sector, count};
        readsBeforeEntry_.push_back(lastRead_);
    }

    Problems &problems() { return problems_; }
    uint64_t files() const { return files_; }
    uint64_t directories() const { return directories_; }
    uint64_t bytes() const { return bytes_; }

private:
    struct SectorRead {
        uint64_t sector = 0;
        uint32_t count = 0;
    };
    struct OpenFile {
        std::vector<std::string> names;
        uint64_t size = 0;
        uint64_t firstSector = UINT64_MAX;
        uint64_t unreadableBytes = 0;
        bool pastVolume = false;
        bool pastEnd = false;
        bool last = false;
        std::string failure;
        bool open() const { return !names.empty(); }
    };

    // Makes the directory at names current, noting the sectors read for the directory itself.
    IsoStatus enter(const std::vector<std::string> &names) {
        std::vector<std::string> parent = names;
        if (!parent.empty()) parent.pop_back();
        IsoStatus status = session_.enterNames(parent);
        readsBeforeEntry_.clear();
        if (status == ISO_OK && !names.empty()) status = IsoEnterDirectory(session_.handle(), names.back().c_str());
        if (names.empty()) {
            // The root was read when the image was opened: its place comes from the descriptor.
            readsBeforeEntry_.push_back(SectorRead{rootSector_, rootSectors_});
        }
        firstRead_ = readsBeforeEntry_.empty() ? UINT64_MAX : readsBeforeEntry_.front().sector;
        return status;
    }

    void add(std::vector<std::string> names, std::string text) { problems_.push_back(Problem{std::move(names), std::move(text), TreeKind::None}); }

    void addUnreadableDirectory(const std::vector<std::string> &names, IsoStatus status) {
        const std::string detail = session_.image().anyFailure() ? ": " + session_.image().lastFailure() : std::string();
        add(names, fmt::format("{} {} the directory{}", statusText(status), status == ISO_READ_FAILED ? "reading" : "entering", detail));
    }

    void checkSectors(const std::vector<std::string> &names, const std::vector<SectorRead> &reads, const char *what) {
        for (const SectorRead &read : reads) {
            if (read.sector + read.count > volumeSectors_) {
                add(names, fmt::format("the {} lies past the volume's declared size ({} sectors)", what, volumeSectors_));
                return;
            }
        }
    }

    // What keeps a directory's entries from being extracted here as they are recorded.
    void checkDirectory(const std::vector<std::string> &names, const std::vector<EntryView> &entries) {
        std::unordered_set<std::string_view> seen;
        std::set<std::string_view> duplicates;
        for (const EntryView &entry : entries) {
            std::vector<std::string> path = names;
            path.emplace_back(entry.name);
            if (entry.kind > ISO_KIND_DIRECTORY) add(path, "an entry of another kind than file or directory (extract and cat do not write it)");
            if (isUnsafeName(entry.name)) {
                add(path, "the name cannot be a file name here (it is empty, '.', '..' or holds a '/')");
            } else if (entry.name.size() > NAME_MAX) {
                add(path, fmt::format("the name is {} bytes long; file names here hold at most {}", entry.name.size(), NAME_MAX));
            }
            if (!seen.insert(entry.name).second && duplicates.insert(entry.name).second) {
                add(path, "the directory holds more than one entry of this name; only one can be extracted");
            }
        }
    }

    void finishFile() {
        if (!file_.open()) return;
        if (!file_.last) return;  // more chunks to come
        if (file_.pastEnd) {
            const uint64_t endBytes = file_.firstSector == UINT64_MAX ? 0 : file_.firstSector * ISO_SECTOR_SIZE + file_.size;
            const uint64_t missing = endBytes > fileBytes_ ? endBytes - fileBytes_ : file_.size;
            const uint64_t past = std::min(missing, file_.size);
            add(file_.names, fmt::format("{} of the file lie{} past the end of the image file", byteCount(past), past == 1 ? "s" : ""));
        } else if (file_.unreadableBytes > 0) {
            add(file_.names, fmt::format("{} of the file cannot be read{}", byteCount(file_.unreadableBytes),
                                         file_.failure.empty() ? std::string() : " (" + file_.failure + ")"));
        }
        if (file_.pastVolume) add(file_.names, fmt::format("the file's data lies past the volume's declared size ({} sectors)", volumeSectors_));
        file_ = OpenFile{};
    }

    ReadSession &session_;
    uint32_t volumeSectors_;
    uint64_t rootSector_;
    uint32_t rootSectors_;
    uint64_t fileBytes_ = 0;
    Problems problems_;
    std::vector<std::string> prefix_;
    WalkTracker tracker_;
    OpenFile file_;
    SectorRead lastRead_;
    std::vector<SectorRead> readsBeforeEntry_;
    uint64_t firstRead_ = UINT64_MAX;
    std::unordered_set<uint64_t> started_;
    size_t walks_ = 0;
    bool gaveUp_ = false;
    uint64_t files_ = 0, directories_ = 0, bytes_ = 0;
};


// For --json, an image that cannot be checked at all still gives an object, with the error; the
// message goes to standard error as for every failure.
void printJsonError(const CheckOptions &options, const ToolError &error) {
    nlohmann::ordered_json object;
    object["image"] = options.image;
    object["clean"] = false;
    object["error"] = error.what();
    BufferedStdout out;
    out.print("{}\n", jsonText(object, 2));
    out.flush();
}

int runCheck(const CheckOptions &options) {
    std::optional<ReadSession> opened;
    try {
        opened.emplace(options.image, nullptr, options.isoNames);
        if (opened->descriptors().used == nullptr) fail("{}: no primary or Joliet volume descriptor isokit can read", quote(options.image));
    } catch (const ToolError &error) {
        if (options.json) printJsonError(options, error);
        throw;
    }
    ReadSession &session = *opened;
    const DescriptorSet &set = session.descriptors();
    // The declared size from the primary descriptor; the root from the tree whose names are read.
    Descriptor declared = *set.used;
    if (set.primary != nullptr) declared.volumeSpaceSectors = set.primary->volumeSpaceSectors;
    Checker checker(session, declared);
    session.setHandler(&checker);  // for the sector reads of every step, not only the walks
    checker.checkImageSize(session.image().sizeBytes());
    checker.checkTree({});
    session.setHandler(nullptr);
    // What the walk cannot see: the descriptors, the trees' records and path tables, the sectors.
    Problems &problems = checker.problems();
    for (Problem &problem : checkLayout(session.image(), set, *set.used)) problems.push_back(std::move(problem));
    BufferedStdout out;
    if (options.json) {
        nlohmann::ordered_json object;
        object["image"] = options.image;
        object["clean"] = problems.empty();
        object["files"] = checker.files();
        object["directories"] = checker.directories();
        object["bytes"] = checker.bytes();
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Problem &problem : problems) {
            nlohmann::ordered_json item;
            item["path"] = joinNames(problem.names);
            if (problem.tree != TreeKind::None) item["tree"] = treeKey(problem.tree);
            item["problem"] = problem.text;
            list.push_back(std::move(item));
        }
        object["problems"] = std::move(list);
        out.print("{}\n", jsonText(object, 2));
    } else {
        for (const Problem &problem : problems) {
            // A problem of the image as a whole is named by the image; one of a tree by a path in it.
            std::string where = problem.names.empty() && problem.tree == TreeKind::None ? escapeControls(options.image) : shownPath(problem.names);
            if (problem.tree != TreeKind::None) where += fmt::format(" ({} tree)", treeName(problem.tree));
            out.print("{}: {}\n", where, escapeControls(problem.text));
        }
        const std::string counts = fmt::format("{}, {}, {} read", plural(checker.files(), "file"), plural(checker.directories(), "directory"),
                                               byteCount(checker.bytes()));
        if (problems.empty()) {
            out.print("{}: clean ({})\n", escapeControls(options.image), counts);
        } else {
            out.print("{}: {} ({})\n", escapeControls(options.image), plural(problems.size(), "problem"), counts);
        }
    }
    out.flush();
    return problems.empty() ? 0 : 1;
}

}  // namespace

Subcommand addCheck(CLI::App &app) {
    auto [subcommand, command, options] =
        newSubcommand<CheckOptions>(app, "check", "Read every directory and file of an image and report each problem.", runCheck);
    command.add_flag("--json", options.json, "Print {clean, problems: [{path, tree, problem}]} as JSON, or {error} when IMAGE cannot be read");
    addIsoNamesFlag(command, options.isoNames);
    command.add_option("IMAGE", options.image, kImageOperandHelp)->required();
    command.footer(
        "Writes nothing. Reports unreadable sectors, data past the image's end or its declared size, entries\n"
        "of other kinds and names that could not be extracted here; and, from the image's own bytes, both trees'\n"
        "path tables (type L and M) against their directories, loops and directories sharing sectors, files one\n"
        "tree has and the other lacks, the volume size against the last extent and the descriptors' fields.\n"
        "A line per problem: the path (and its tree), then what is wrong. Exit 0 when clean, 1 otherwise.\n\n" +
        examples({"isokit check photos.iso", "isokit check --json photos.iso", "isokit check --iso-names photos.iso",
                  "isokit check - < photos.iso"}));
    return subcommand;
}

}  // namespace isokit::tool
