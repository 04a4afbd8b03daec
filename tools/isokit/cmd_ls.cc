// cmd_ls.cc -- `isokit ls`: entries of an image, a directory's or a whole subtree's, as text or JSON.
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

struct LsOptions {
    std::string image;
    std::vector<std::string> paths;  // none: the root
    bool recursive = false;
    bool longFormat = false;
    bool json = false;
    bool nul = false;  // entries end in NUL, names unescaped
    bool isoNames = false;  // the ISO 9660 tree, also where there is a Joliet one
};

// How an entry's path is written: the names of its directories and its own, joined by '/'. In
// every form a '\\' inside a name reads "\\\\" and a '/' "\\x2f", so that a path names one entry
// and splits back into its names; plain lines escape control characters too, so that no name can
// make a line say something else; JSON escapes them its own way.
class ListPrinter {
public:
    ListPrinter(BufferedStdout &out, const LsOptions &options) : out_(out), options_(options) {
        if (options_.json) out_.write("[");
    }

    // The names in front of the entries that follow, '/'-joined as each format wants them.
    void setDirectory(const std::vector<std::string> &names) {
        rawPrefix_ = names.empty() ? std::string() : joinNames(names, escapeSeparators) + "/";
        shownPrefix_ = names.empty() ? std::string() : joinNames(names, escapeName) + "/";
    }

    void print(const EntryView &entry) {
        const bool isDirectory = entry.kind == ISO_KIND_DIRECTORY;
        if (options_.json) {
            nlohmann::ordered_json object;
            object["path"] = rawPrefix_ + escapeSeparators(entry.name);
            object["kind"] = kindName(entry.kind);
            object["size"] = entry.size;
            object["date"] = dateIso8601(*entry.info);
            out_.write(first_ ? "\n  " : ",\n  ");
            out_.write(jsonText(object));
            first_ = false;
            return;
        }
        const std::string_view prefix = options_.nul ? rawPrefix_ : shownPrefix_;
        const std::string shownName = options_.nul ? escapeSeparators(entry.name) : escapeName(entry.name);
        const char *slash = isDirectory ? "/" : "";
        const char end = options_.nul ? '\0' : '\n';
        if (options_.longFormat) {
            out_.print("{:<9} {:>12}  {}  {}{}{}{}", kindName(entry.kind), entry.size, dateText(*entry.info), prefix, shownName,
                       slash, end);
        } else {
            out_.print("{}{}{}{}", prefix, shownName, slash, end);
        }
    }

    void finish() {
        if (options_.json) out_.write(first_ ? "]\n" : "\n]\n");
        out_.flush();
    }

private:
    BufferedStdout &out_;
    const LsOptions &options_;
    std::string rawPrefix_;
    std::string shownPrefix_;
    bool first_ = true;
};

// Prints every entry the walk visits, in the directory the walk's order says it lies in.
class RecursiveLister : public ReadHandler {
public:
    RecursiveLister(uint32_t handle, ListPrinter &printer, std::vector<std::string> prefix)
        : tracker(handle), printer_(printer), prefix_(std::move(prefix)) {}

    void visit(const char *path, const IsoEntryInfo *info) override {
        tracker.note(path, info);
        if (tracker.startedDirectory()) {
            std::vector<std::string> names = prefix_;
            const std::vector<std::string> &below = tracker.directoryNames();
            names.insert(names.end(), below.begin(), below.end());
            printer_.setDirectory(names);
        }
        printer_.print(viewEntry(info));
    }

    WalkTracker tracker;

private:
    ListPrinter &printer_;
    std::vector<std::string> prefix_;
};

// Lists the directory that is current: its entries, or with -R its whole subtree, each path
// starting with prefix.
void listDirectory(ReadSession &session, ListPrinter &printer, BufferedStdout &out, const LsOptions &options,
                   const std::vector<std::string> &prefix) {
    printer.setDirectory(prefix);
    if (!options.recursive) {
        for (const EntryView &entry : session.listCurrent()) printer.print(entry);
        return;
    }
    if (session.currentIsEmpty()) return;
    RecursiveLister lister(session.handle(), printer, prefix);
    session.setHandler(&lister);
    const IsoStatus status = session.walk(ISO_WALK_VISIT, nullptr);
    session.setHandler(nullptr);
    if (status != ISO_OK) {
        out.flush();
        session.failWalk(status, &lister.tracker);
    }
    if (lister.tracker.ambiguous()) {
        out.flush();
        reportWarning("directory names holding a '\\' make two directories' paths read alike, one of them empty; the walk "
                      "does not say which of them it showed, so entries may be listed under the wrong one");
    }
}

int runLs(const LsOptions &options) {
    ReadSession session(options.image, nullptr, options.isoNames);
    warnIfShorterThanDeclared(session.image(), session.descriptors());
    session.noteRockRidge();
    BufferedStdout out;
    ListPrinter printer(out, options);
    const std::vector<std::string> paths = options.paths.empty() ? std::vector<std::string>{""} : options.paths;
    // One directory alone is listed relative to itself; with several paths every entry's path
    // starts with the path it was found under.
    const bool onePath = paths.size() == 1;
    const auto listOne = [&](const std::string &path) {
        const std::vector<std::string> names = splitImagePath(path);
        const EntryView *entry = session.findEntry(path);
        if (names.empty() || (entry != nullptr && entry->kind == ISO_KIND_DIRECTORY)) {
            if (!names.empty()) session.enterDirectory(names.back());
            listDirectory(session, printer, out, options, onePath ? std::vector<std::string>{} : names);
        } else if (entry != nullptr) {
            printer.setDirectory(std::vector<std::string>(names.begin(), names.end() - 1));
            printer.print(*entry);
        } else {
            fail("no such file or directory {} in the image", quote(joinNames(names)));
        }
        return true;
    };
    const bool ok = forEachOperand(paths, listOne, [&] { out.flush(); });
    printer.finish();
    return ok ? 0 : 1;
}

}  // namespace

Subcommand addLs(CLI::App &app) {
    auto [subcommand, command, options] = newSubcommand<LsOptions>(app, "ls", "List a directory of an image (default: the root).", runLs);
    command.add_flag("-R,--recursive", options.recursive, "Descend into every subdirectory");
    command.add_flag("-l,--long", options.longFormat, "Show kind, size and recording date before the path");
    CLI::Option *json = command.add_flag("--json", options.json, "Print a JSON array of {path, kind, size, date}");
    command.add_flag("-0,--null", options.nul, "End each entry with a NUL instead of a newline; control characters as they are")->excludes(json);
    addIsoNamesFlag(command, options.isoNames);
    command.add_option("IMAGE", options.image, kImageOperandHelp)->required();
    command.add_option("PATH", options.paths, "Directories to list or files to show, '/'-separated (default: the root)");
    command.footer(
        "One directory is listed with paths relative to it; with several PATHs each path starts with its PATH.\n"
        "Directories end in '/'. Names are the Joliet names when the image has them. Inside a name, '\\'\n"
        "and '/' read \\\\ and \\x2f in every form, so that a path names one entry; plain lines also show\n"
        "control characters as \\xNN (--json escapes them as JSON does, DEL and U+0080..U+009F too). Dates\n"
        "are UTC.\n\n" +
        examples({"isokit ls photos.iso", "isokit ls -R -l photos.iso 2024", "isokit ls photos.iso 2024 notes/README.txt",
                  "isokit ls -R --json photos.iso > listing.json"}));
    return subcommand;
}

}  // namespace isokit::tool
