// cmd_ls.cc -- `isokit ls`: one directory of an image, or its whole subtree, as text or JSON.
#include <nlohmann/json.hpp>

#include "commands.h"
#include "entry_text.h"
#include "messages.h"
#include "output.h"
#include "session.h"

namespace isokit::tool {

namespace {

class ListPrinter {
public:
    ListPrinter(Output &out, const LsOptions &options) : out_(out), options_(options) {
        if (options_.json) out_.write("[");
    }

    void print(std::string_view parent, const EntryView &entry) {
        const bool isDirectory = entry.kind == ISO_KIND_DIRECTORY;
        if (options_.json) {
            nlohmann::ordered_json object;
            object["path"] = joinPath(parent, entry.name);
            object["kind"] = kindName(entry.kind);
            object["size"] = entry.size;
            object["date"] = dateIso8601(*entry.info);
            out_.write(first_ ? "\n  " : ",\n  ");
            out_.write(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
            first_ = false;
            return;
        }
        const char *slash = isDirectory ? "/" : "";
        const std::string_view separator = parent.empty() ? "" : "/";
        if (options_.longFormat) {
            out_.print("{:<9} {:>12}  {}  {}{}{}{}\n", kindName(entry.kind), entry.size, dateText(*entry.info), parent,
                       separator, entry.name, slash);
        } else {
            out_.print("{}{}{}{}\n", parent, separator, entry.name, slash);
        }
    }

    void finish() {
        if (options_.json) out_.write(first_ ? "]\n" : "\n]\n");
        out_.flush();
    }

private:
    Output &out_;
    const LsOptions &options_;
    bool first_ = true;
};

// Prints every entry the walk visits. The walk hands over each directory's entries together, so
// the '/' form of the path is converted once per directory.
class RecursiveLister : public ReadHandler {
public:
    explicit RecursiveLister(ListPrinter &printer) : printer_(printer) {}

    void visit(const char *path, const IsoEntryInfo *info) override {
        frontier.note(path, info);
        if (rawPath_ != path) {
            rawPath_ = path;
            slashPath_ = slashPath(path);
        }
        printer_.print(slashPath_, viewEntry(info));
    }

    WalkFrontier frontier;

private:
    ListPrinter &printer_;
    std::string rawPath_;
    std::string slashPath_;
};

}  // namespace

int runLs(const LsOptions &options) {
    ReadSession session(options.image, nullptr);
    warnIfShorterThanDeclared(session.image());
    session.enterDirectory(options.dir);
    Output out;
    ListPrinter printer(out, options);
    if (!options.recursive) {
        for (const EntryView &entry : session.listCurrent()) printer.print("", entry);
    } else if (!session.currentIsEmpty()) {
        RecursiveLister lister(printer);
        session.setHandler(&lister);
        const IsoStatus status = session.walk(ISO_WALK_VISIT, nullptr);
        session.setHandler(nullptr);
        if (status != ISO_OK) {
            out.flush();
            session.failWalk(status, &lister.frontier);
        }
    }
    printer.finish();
    return 0;
}

}  // namespace isokit::tool
