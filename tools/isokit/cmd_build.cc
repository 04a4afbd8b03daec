// cmd_build.cc -- `isokit build`: an image of a directory tree.
//
// The tree is scanned and checked first, so that nothing is written for a tree the library would
// refuse. Then the library lays out the ISO 9660 tree and the Joliet tree directory by directory
// and writes the descriptors; the tool copies every file's contents to its extent (in the kernel
// where it can) and pads the image to the size the descriptors declare.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "buffered_stdout.h"
#include "commands.h"
#include "image_destination.h"
#include "image_file.h"
#include "iso_names.h"
#include "messages.h"
#include "paths.h"
#include "progress.h"
#include "source_copy.h"
#include "source_tree.h"
#include "temp_files.h"
#include "text.h"

namespace isokit::tool {

namespace {

struct BuildOptions {
    std::string source;
    std::string image;
    bool noJoliet = false;
    bool noVersionSuffix = false;  // no ";1" behind the ISO 9660 file names
    bool strictNames = false;   // refuse Joliet names that would be changed or cut
    std::string volumeId;  // empty: derived from the source directory's name
    std::string applicationId;
    std::vector<std::string> excludes;  // shell patterns on the path relative to the source
    bool followSymlinks = false;
    bool quiet = false;
    unsigned jobs = 0;  // threads reading the sources; 0: jobsWanted's default
    bool sync = false;    // put the image on disk before it goes in place, whatever it replaces
    bool noSync = false;  // never
    bool joliet() const { return !noJoliet; }
    std::optional<bool> syncWanted() const {
        if (sync || noSync) return sync;
        return std::nullopt;
    }
};


// The zero sectors behind the file data that the volume space size of the descriptors counts in.
constexpr uint64_t kPaddingSectors = ISO_VOLUME_PADDING_SECTORS;

// Closes the library whatever way the build ends.
struct LibraryCloser {
    ~LibraryCloser() { IsoClose(); }
};

std::string defaultVolumeId(const std::string &source) {
    std::string base = source;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == ".." || base == "/") {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr && base != "/") {
            base = cwd;
            const size_t cut = base.rfind('/');
            if (cut != std::string::npos) base = base.substr(cut + 1);
        }
    }
    std::string id = naturalIsoName(base, true);
    if (id.empty() || id.find_first_not_of('_') == std::string::npos) id = "ISOKIT";
    return id;
}

// "YYYYMMDDhhmmss00" of now, or of SOURCE_DATE_EPOCH for reproducible images. A value that is no
// whole number of seconds from 1970 to the end of 9999 is refused: ignoring it would give an image
// that is quietly not reproducible.
std::string volumeDate() {
    time_t now = ::time(nullptr);
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        constexpr long long kLastSecond = 253402300799;  // 9999-12-31 23:59:59 UTC
        const std::string_view text(epoch);
        char *end = nullptr;
        errno = 0;
        const long long value = std::strtoll(epoch, &end, 10);
        if (text.find_first_not_of("0123456789") != std::string_view::npos || errno != 0 || value > kLastSecond) {
            fail("SOURCE_DATE_EPOCH is {}: it must be a number of seconds since 1970-01-01 00:00:00 UTC, at most {}", quote(text),
                 kLastSecond);
        }
        now = static_cast<time_t>(value);
    }
    tm broken{};
    gmtime_r(&now, &broken);
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}00", broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                       broken.tm_hour, broken.tm_min, broken.tm_sec);
}

void copyText(char *slot, size_t slotBytes, const std::string &text) {
    std::memset(slot, 0, slotBytes);
    std::memcpy(slot, text.data(), std::min(text.size(), slotBytes - 1));
}

// dir's records with names (count NUL-terminated names in record order, nameBytes in all) in place
// of the source names, built in buffer; with isoVersions, each file's name as the ISO 9660 file
// identifier that carries the version ("README.;1").
const unsigned char *withNames(const SourceDirectory &dir, const char *names, uint32_t nameBytes, bool isoVersions,
                               std::vector<unsigned char> &buffer) {
    buffer.clear();
    // Exactly what the records can take (a version adds at most ".;1"): a directory of 200,000
    // files would otherwise hold up to twice its records while the buffer grows.
    const size_t most = uint64_t{dir.count} * (sizeof(IsoBuildEntry) + 1 + (isoVersions ? 3 : 0)) + nameBytes;
    if (buffer.capacity() < most || buffer.capacity() > 2 * most + (1 << 20)) buffer = std::vector<unsigned char>();
    buffer.reserve(most);
    const auto *record = reinterpret_cast<const IsoBuildEntry *>(dir.records);
    for (uint32_t i = 0; i < dir.count; ++i, record = nextRecord(record)) {
        const std::string_view name(names);
        const bool file = record->kind == ISO_KIND_FILE || record->kind == ISO_KIND_HIDDEN_FILE;
        const std::string identifier = isoVersions && file ? isoFileIdentifier(name, true) : std::string(name);
        const auto *header = reinterpret_cast<const unsigned char *>(record);
        buffer.insert(buffer.end(), header, header + sizeof(IsoBuildEntry));
        buffer.insert(buffer.end(), identifier.begin(), identifier.end());
        buffer.push_back('\0');
        names += name.size() + 1;
    }
    return buffer.data();
}

std::string imageDetail(const ImageFile &image) { return image.anyFailure() ? ": " + image.lastFailure() : std::string(); }

std::string shownPath(const SourceTree &tree, uint32_t index) {
    const std::string relative = tree.directoryPath(index);
    return relative.empty() ? tree.root() : joinPath(tree.root(), relative);
}

// More sectors than the image can take: the file data, and for each tree its directories (every
// record at its longest, a sector's tail left unused wherever a record could not fit) and its
// path tables, the system area, the descriptors and the padding. Known before anything is
// written, so that a device or a file system too small is refused first.
uint64_t imageSectorsAtMost(const SourceTree &tree, bool joliet) {
    constexpr uint64_t kUsable = ISO_SECTOR_SIZE - 255;  // the longest record never fits a sector's tail
    uint64_t treeSectors = 0, pathTableBytes = 0;
    for (const SourceDirectory &dir : tree.directories()) {
        const uint64_t nameBytes = dir.recordBytes - uint64_t{dir.count} * (sizeof(IsoBuildEntry) + 1);
        // A record: 33 bytes, an identifier of at most two bytes per source byte plus ";1", a pad.
        const uint64_t recordBytes = 68 + uint64_t{dir.count} * 38 + 2 * nameBytes;
        treeSectors += 1 + (recordBytes + kUsable - 1) / kUsable;
        pathTableBytes += 8 + 2 * std::strlen(dir.name) + 1;
    }
    const uint64_t pathTableSectors = 4 * ((pathTableBytes + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE + 1);
    const uint64_t perTree = treeSectors + pathTableSectors;
    return 16 + 8 + (joliet ? 2 : 1) * perTree + tree.fileSectors() + kPaddingSectors;
}

// The source tree, scanned and checked: nothing is written for a tree the library would refuse,
// and a destination too small is refused before anything is written.
std::unique_ptr<SourceTree> scanSource(const BuildOptions &options, const ImageDestination &output) {
    ScanSettings settings;
    settings.joliet = options.joliet();
    settings.strictNames = options.strictNames;
    settings.excludes = options.excludes;
    settings.followSymlinks = options.followSymlinks;
    struct stat out {};
    if (output.targetExists()) {
        settings.haveOutput = true;
        settings.outputDevice = output.targetDevice();
        settings.outputInode = output.targetInode();
    } else if (options.image == "-" && ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
        // Standard output redirected into a file, maybe one inside the tree.
        settings.haveOutput = true;
        settings.outputIsStdout = true;
        settings.outputDevice = out.st_dev;
        settings.outputInode = out.st_ino;
    }
    // What the scan's stat shows (kind, size, permission bits) is refused now; a file that cannot
    // be opened or read after all fails the build when it is copied, with OUT left as it was.
    std::unique_ptr<SourceTree> tree = SourceTree::scan(options.source, settings);
    output.checkRoom(imageSectorsAtMost(*tree, options.joliet()) * ISO_SECTOR_SIZE, 0);
    return tree;
}

// Opens the library for a build through the active image.
uint32_t openBuild(bool joliet) {
    IsoConfig config{};
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = transferSectorsCallback;
    // The library puts ";1" behind the file names of both trees or of neither; Joliet names go
    // without it (a '.' before it is dropped by some readers, so that "a." meets "a"), so the
    // ISO 9660 names get theirs here.
    IsoBuildOptions buildOptions{};
    buildOptions.noVersionSuffix = 1;
    buildOptions.joliet = joliet ? 1 : 0;
    const uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &buildOptions);
    if (handle == 0) fail("isokit could not open a build");
    return handle;
}

// Lays out every directory of one tree (ISO_TREE_ISO9660 or ISO_TREE_JOLIET) under its names,
// the ISO 9660 file names with their versions when isoVersions, and frees the names.
void addTree(uint32_t handle, SourceTree &tree, uint8_t which, bool isoVersions, const ImageFile &image) {
    const bool iso = which == ISO_TREE_ISO9660;
    const std::vector<SourceDirectory> &directories = tree.directories();
    std::vector<unsigned char> renamed;
    for (uint32_t index = 0; index < directories.size(); ++index) {
        const SourceDirectory &dir = directories[index];
        const void *records = dir.records;
        if (iso && dir.isoNames != nullptr) records = withNames(dir, dir.isoNames, dir.isoNameBytes, isoVersions, renamed);
        if (!iso && dir.jolietRecords != nullptr) records = dir.jolietRecords;
        const IsoStatus status = IsoAddDirectory(handle, which, records, dir.count);
        if (status != ISO_OK) {
            fail("{} adding directory {} to the {} tree{}", statusText(status), quote(shownPath(tree, index)), iso ? "ISO 9660" : "Joliet",
                 imageDetail(image));
        }
    }
    if (iso) {
        tree.releaseIsoNames();
    } else {
        tree.releaseJolietRecords();
    }
}

// The primary descriptor's volume identifier field holds 32 bytes; the library takes a text of at
// most 31 (its end is a NUL). A 32-byte identifier gets its last byte here, in the descriptor the
// library wrote (the Joliet descriptor's field holds 16 characters, so nothing of it changes).
void completeVolumeId(ImageFile &image, const std::string &volumeId) {
    constexpr uint32_t kPrimarySector = 16;  // a build's descriptor set starts with the primary
    constexpr size_t kVolumeIdField = 40, kVolumeIdBytes = 32;
    if (volumeId.size() != kVolumeIdBytes) return;
    std::vector<char> sector(ISO_SECTOR_SIZE);
    if (!image.readSectors(kPrimarySector, 1, sector.data()) || sector[0] != 1 ||
        std::string_view(sector.data() + kVolumeIdField, kVolumeIdBytes - 1) != std::string_view(volumeId).substr(0, kVolumeIdBytes - 1)) {
        fail("isokit could not complete the volume identifier in the primary descriptor{}", imageDetail(image));
    }
    sector[kVolumeIdField + kVolumeIdBytes - 1] = volumeId.back();
    if (!image.writeSectors(kPrimarySector, 1, sector.data())) fail("writing the volume identifier{}", imageDetail(image));
}

// Lays out both trees and writes the descriptors; the sector the file data begins at.
uint32_t layOut(uint32_t handle, SourceTree &tree, const BuildOptions &options, const std::string &date, ImageFile &image) {
    addTree(handle, tree, ISO_TREE_ISO9660, !options.noVersionSuffix, image);
    if (options.joliet()) addTree(handle, tree, ISO_TREE_JOLIET, false, image);
    IsoVolumeText text{};
    copyText(text.date, sizeof text.date, date);
    copyText(text.volumeId, sizeof text.volumeId, options.volumeId.empty() ? defaultVolumeId(options.source) : options.volumeId);
    copyText(text.applicationId, sizeof text.applicationId, options.applicationId);
    const IsoStatus status = IsoFinishImage(handle, &text);
    if (status != ISO_OK) fail("{} finishing the image{}", statusText(status), imageDetail(image));
    completeVolumeId(image, options.volumeId);
    const uint32_t dataStart = IsoGetDataStart(handle);
    const uint32_t volumeEnd = IsoGetVolumeEnd(handle);
    if (static_cast<uint64_t>(dataStart) + tree.fileSectors() != volumeEnd) {
        fail("isokit placed the file data at sectors {}..{}, but the files take {} sectors", dataStart, volumeEnd,
             tree.fileSectors());
    }
    return dataStart;
}

void printSummary(const BuildOptions &options, const SourceTree &tree, uint64_t imageBytes) {
    const std::string summary =
        fmt::format("{}: {}, {}, {} of content in an image of {} ({}){}\n", options.image, plural(tree.fileCount(), "file"),
                    plural(tree.directories().size() - 1, "directory"), humanBytes(tree.fileBytes()), humanBytes(imageBytes),
                    plural(imageBytes / ISO_SECTOR_SIZE, "sector"), options.joliet() ? ", with Joliet names" : "");
    if (options.image == "-") {
        // The image is on standard output: the summary goes with the messages.
        std::fputs(summary.c_str(), stderr);
    } else {
        BufferedStdout out;
        out.write(summary);
        out.flush();
    }
}

int runBuild(const BuildOptions &options) {
    struct stat source {};
    if (::stat(options.source.c_str(), &source) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) fail("cannot read {}: {}", quote(options.source), systemError(errno));
        return reportUsage("build", fmt::format("no such directory {}: SRC is the directory whose tree becomes the image", quote(options.source)));
    }
    if (!S_ISDIR(source.st_mode)) {
        return reportUsage("build", fmt::format("{} is not a directory: SRC is the directory whose tree becomes the image", quote(options.source)));
    }
    const std::string date = volumeDate();
    // What OUT is decides how it is written; what cannot take an image is refused here, before
    // anything is written anywhere.
    ImageDestination output(options.image);
    const std::unique_ptr<SourceTree> tree = scanSource(options, output);
    output.warnAboutEarlierTemporaries();  // after the scan, which names the ones it leaves out

    removeTemporaryOnSignal();
    ImageFile image(output.open(), options.image, ImageFile::Mode::Build);
    setActiveImage(&image);
    struct ActiveImageReset {
        ~ActiveImageReset() { setActiveImage(nullptr); }
    } activeReset;
    const uint32_t handle = openBuild(options.joliet());
    LibraryCloser closer;
    image.cacheReadBack(true);
    const uint32_t dataStart = layOut(handle, *tree, options, date, image);
    image.cacheReadBack(false);  // the file data goes to the image's descriptor directly

    // Readers that check the image against the volume space size the descriptors declare
    // (the sector behind the data, plus the padding) must find every sector of it.
    const uint64_t imageBytes = (static_cast<uint64_t>(IsoGetVolumeEnd(handle)) + kPaddingSectors) * ISO_SECTOR_SIZE;
    struct stat written {};
    output.checkRoom(imageBytes, ::fstat(image.fd(), &written) == 0 ? static_cast<uint64_t>(written.st_blocks) * 512 : 0);
    uint64_t dataEnd = 0;
    {
        Progress progress(Progress::wanted(options.quiet), tree->fileBytes(), "building");
        dataEnd = copySourceData(*tree, image.fd(), dataStart, jobsWanted(options.jobs), progress) * ISO_SECTOR_SIZE;
    }
    output.commit(image.fd(), dataEnd, imageBytes, options.syncWanted());
    setActiveImage(nullptr);
    if (!options.quiet) printSummary(options, *tree, imageBytes);
    return 0;
}

}  // namespace

Subcommand addBuild(CLI::App &app) {
    auto [subcommand, command, options] = newSubcommand<BuildOptions>(app, "build", "Build an image of the directory tree SRC.", runBuild);
    options.applicationId = "ISOKIT " ISOKIT_VERSION;
    command.add_option("SRC", options.source, "The source directory")->required();
    command.add_option("-o,--output", options.image, "The image file to write ('-': standard output)")->required();
    command.add_flag("--no-joliet", options.noJoliet, "Build the ISO 9660 tree only (no Joliet names)");
    command.add_option("--volume-id", options.volumeId, "Volume identifier, at most 32 bytes (default: SRC's name in upper case)")->check(maxBytes(32));
    command.add_option("--app-id", options.applicationId, "Application identifier, at most 128 bytes")->check(maxBytes(128))->capture_default_str();
    command.add_flag("--no-version-suffix", options.noVersionSuffix, "File names in the ISO 9660 tree without \";1\"");
    command.add_flag("--strict-names", options.strictNames, "Refuse Joliet names that must be changed or that readers may cut");
    command.add_option("--exclude", options.excludes, "Leave out what matches this shell pattern, on the path relative to SRC (repeatable)");
    command.add_flag("--follow-symlinks", options.followSymlinks, "Store what symbolic links point at instead of skipping them");
    command.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
    addJobsOption(command, options.jobs, "Threads reading the source files");
    CLI::Option *sync = command.add_flag("--sync", options.sync, "Put the image on disk (fsync) before it takes its place, even as a new file");
    command.add_flag("--no-sync", options.noSync, "Never wait for the image to be on disk")->excludes(sync);
    command.footer(
        fmt::format("The Joliet tree keeps the source names, but '*', '/', ':', ';', '?', '\\' and control characters\n"
                    "become '_' (with a warning); a warning also names every Joliet name longer than {} UTF-16\n"
                    "units, which some readers cut. The ISO 9660 tree gets strict names (A-Z, 0-9, '_', one '.',\n"
                    "at most {} characters with \";1\"). Symbolic links (without --follow-symlinks) and special files\n"
                    "are skipped.\n"
                    "An image that replaces a file, or goes to a block device, is put on disk (fsync) before it takes\n"
                    "its place, since the old contents are gone once it has; a new file is not (--sync, --no-sync).\n"
                    "SOURCE_DATE_EPOCH, when set, gives the volume's dates (seconds since 1970, UTC).\n\n",
                    kJolietNameCommonMax, kIsoFileNameMax + 2) +
        examples({"isokit build photos -o photos.iso", "isokit build photos -o photos.iso --volume-id HOLIDAY_2024 --strict-names",
                  "SOURCE_DATE_EPOCH=1700000000 isokit build photos -o photos.iso"}));
    return subcommand;
}

}  // namespace isokit::tool
