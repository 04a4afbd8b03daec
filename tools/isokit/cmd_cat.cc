// cmd_cat.cc -- `isokit cat`: the contents of files, one after the other, to standard output.
#include <unistd.h>

#include <cerrno>

#include "commands.h"
#include "messages.h"
#include "session.h"
#include "system_io.h"
#include "text.h"

namespace isokit::tool {

namespace {

struct CatOptions {
    std::string image;
    std::vector<std::string> files;
    bool isoNames = false;  // the ISO 9660 tree, also where there is a Joliet one
};


// Writes each chunk straight from the library's buffer to standard output.
class StdoutWriter : public ReadHandler {
public:
    uint8_t receive(const char *, const IsoEntryInfo *, const void *data, uint32_t length, uint8_t, uint8_t,
                    uint8_t) override {
        if (data != nullptr && !writeAll(STDOUT_FILENO, data, length)) {
            writeError = errno;
            return ISO_DATA_ABORT;  // nothing more can be written
        }
        return ISO_DATA_GO_ON;
    }
    int writeError = 0;
};

// Standard output failed: nothing more can be written, whatever file comes next.
struct WriteFailed {
    int errnum;
};

// Writes one file; throws ToolError for what ends this file (not the others).
void catOne(ReadSession &session, StdoutWriter &writer, const std::string &file) {
    const std::string path = normalImagePath(file);
    if (path.empty()) fail("{} names no file", quote(file));
    const EntryView *entry = session.findEntry(path);
    if (entry == nullptr) fail("no such file {} in the image", quote(path));
    if (entry->kind == ISO_KIND_DIRECTORY) fail("{} is a directory", quote(path));
    // Its bytes cannot be told (a file in parts that do not lie back to back, an unknown record):
    // nothing of it is written, rather than nothing passing for an empty file.
    if (entry->kind == ISO_KIND_OTHER) fail("{}; nothing written", neitherFileNorDirectory(path));
    const size_t position = static_cast<size_t>(entry - session.listing().data()) + 1;
    const IsoStatus status = session.extractEntry(position, std::string(entry->name), false);
    if (writer.writeError != 0) throw WriteFailed(writer.writeError);
    if (status != ISO_OK) {
        const std::string detail = session.image().anyFailure() ? ": " + session.image().lastFailure() : std::string();
        fail("{} reading file {}{}", statusText(status), quote(path), detail);
    }
}


int runCat(const CatOptions &options) {
    StdoutWriter writer;
    ReadSession session(options.image, &writer, options.isoNames);
    try {
        const bool ok = forEachOperand(options.files, [&](const std::string &file) {
            catOne(session, writer, file);
            return true;
        });
        return ok ? 0 : 1;
    } catch (const WriteFailed &error) {
        fail("writing standard output: {}", systemError(error.errnum));
    }
}

}  // namespace

Subcommand addCat(CLI::App &app) {
    auto [subcommand, command, options] = newSubcommand<CatOptions>(app, "cat", "Write files of an image to standard output, one after the other.", runCat);
    command.add_option("IMAGE", options.image, kImageOperandHelp)->required();
    command.add_option("FILE", options.files, "Files inside the image, '/'-separated")->required();
    addIsoNamesFlag(command, options.isoNames);
    command.footer(examples({"isokit cat photos.iso notes/README.txt", "isokit cat photos.iso 2024/beach.jpg > beach.jpg",
                                 "isokit cat photos.iso notes/a.txt notes/b.txt | wc -l"}));
    return subcommand;
}

}  // namespace isokit::tool
