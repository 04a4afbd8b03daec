// cmd_cat.cc -- `isokit cat`: one file's contents to standard output.
#include <unistd.h>

#include <cerrno>

#include "commands.h"
#include "messages.h"
#include "session.h"
#include "status_text.h"

namespace isokit::tool {

namespace {

// Writes each chunk straight from the library's buffer to standard output.
class StdoutWriter : public ReadHandler {
public:
    uint8_t receive(const char *, const IsoEntryInfo *, const void *data, uint32_t length, uint8_t, uint8_t,
                    uint8_t) override {
        const auto *bytes = static_cast<const char *>(data);
        size_t left = data == nullptr ? 0 : length;
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                writeError = errno;
                return 1;  // stop: nothing more can be written
            }
            bytes += n;
            left -= static_cast<size_t>(n);
        }
        return 0;
    }
    int writeError = 0;
};

}  // namespace

int runCat(const CatOptions &options) {
    std::vector<std::string> parts = splitImagePath(options.file);
    if (parts.empty()) fail("{} names no file", quote(options.file));
    const std::string name = parts.back();
    parts.pop_back();
    std::string parent;
    for (const std::string &part : parts) parent = joinPath(parent, part);
    const std::string path = joinPath(parent, name);

    StdoutWriter writer;
    ReadSession session(options.image, &writer);
    session.enterDirectory(parent);
    size_t position = 0;
    const std::vector<EntryView> &entries = session.listCurrent();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) {
            if (entries[i].kind == ISO_KIND_DIRECTORY) fail("{} is a directory", quote(path));
            position = i + 1;
            break;
        }
    }
    if (position == 0) fail("no such file {} in the image", quote(path));
    const IsoStatus status = session.extractEntry(position, name, false);
    if (writer.writeError != 0) fail("writing standard output: {}", systemError(writer.writeError));
    if (status != ISO_OK) {
        const std::string detail = session.image().anyFailure() ? ": " + session.image().lastFailure() : std::string();
        fail("{} reading file {}{}", statusText(status), quote(path), detail);
    }
    return 0;
}

}  // namespace isokit::tool
