// cmd_du.cc -- `isokit du`: the totals of a subtree from the library's tree walk.
#include <nlohmann/json.hpp>

#include "buffered_stdout.h"
#include "commands.h"
#include "json_text.h"
#include "messages.h"
#include "session.h"
#include "text.h"
#include "walk_tracker.h"

namespace isokit::tool {

namespace {

struct DuOptions {
    std::string image;
    // Stays empty when DIR is not given, which stands for the root.
    std::string dir;
    bool json = false;
    bool isoNames = false;  // the ISO 9660 tree, also where there is a Joliet one
};


// Only looks where a failed totals walk stopped: the totals mode shows nothing on its way.
class TrackerOnly : public ReadHandler {
public:
    void visit(const char *path, const IsoEntryInfo *info) override { tracker.note(path, info); }
    WalkTracker tracker;
};


int runDu(const DuOptions &options) {
    ReadSession session(options.image, nullptr, options.isoNames);
    warnIfShorterThanDeclared(session.image(), session.descriptors());
    session.enterDirectory(options.dir);
    IsoTreeTotals totals{};
    // An empty directory is not walked at all; totals keeps its zeros and the command reports
    // three zero counts.
    if (!session.currentIsEmpty()) {
        const IsoStatus status = session.walk(ISO_WALK_TOTALS, &totals);
        if (status != ISO_OK) {
            // The totals walk gives only a status, so the same directory is walked again in visit
            // mode, where the tracker notes each entry shown before the stop.
            TrackerOnly finder;
            session.setHandler(&finder);
            const IsoStatus again = session.walk(ISO_WALK_VISIT, nullptr);
            // The session was given finder's address, so it is detached before finder goes out of
            // scope.
            session.setHandler(nullptr);
            // The tracker's place counts only if the second walk ended with the same status; if it
            // succeeded or failed differently, no place is passed on.
            session.failWalk(status, again == status ? &finder.tracker : nullptr);
        }
    }
    const uint32_t files = totals.fileCount, directories = totals.directoryCount;
    const uint64_t bytes = totals.byteCount;
    BufferedStdout out;
    if (options.json) {
        // The ordered variant keeps insertion order: files, directories, bytes. A plain json
        // object would sort the keys and put bytes first.
        nlohmann::ordered_json object;
        object["files"] = files;
        object["directories"] = directories;
        object["bytes"] = bytes;
        out.print("{}\n", jsonText(object));
    } else {
        out.print("{}, {}, {} ({})\n", plural(files, "file"), plural(directories, "directory"), plural(bytes, "byte"), humanBytes(bytes));
    }
    out.flush();
    return 0;
}

}  // namespace

Subcommand addDu(CLI::App &app) {
    auto [subcommand, command, options] = newSubcommand<DuOptions>(app, "du", "Count the files, directories and bytes below a directory.", runDu);
    command.add_flag("--json", options.json, "Print {files, directories, bytes} as JSON");
    addIsoNamesFlag(command, options.isoNames);
    // Positionals fill in the order they are added, so `photos.iso 2024` gives image photos.iso
    // and dir 2024.
    command.add_option("IMAGE", options.image, kImageOperandHelp)->required();
    command.add_option("DIR", options.dir, "A directory inside the image (default: the root)");
    command.footer(examples({"isokit du photos.iso", "isokit du --json photos.iso 2024"}));
    return subcommand;
}

}  // namespace isokit::tool
