// main.cc -- the isokit command line: arguments, the character set, exit codes.
//
// Exit codes: 0 success, 1 failure, 2 wrong usage.
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.h"
#include "isokit.h"
#include "messages.h"

namespace {

using namespace isokit::tool;

// Names reach the library in the character set of LC_CTYPE. A bare C locale would turn every
// non-ASCII Joliet name into question marks, so that one case is moved to C.UTF-8.
void selectCharacterSet() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) std::setlocale(LC_CTYPE, "C");
    const char *codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    if (current != nullptr && (std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

// Usage errors read like the tool's other messages, and say where the usage is.
std::string usageError(const CLI::App *app, const CLI::Error &error) {
    std::string command = "isokit";
    for (const CLI::App *sub : app->get_subcommands([](const CLI::App *candidate) { return candidate->parsed(); })) {
        command += " " + sub->get_name();
    }
    return usageText(command, error.what());
}

constexpr const char *kTopUsage = "Run 'isokit --help' for the usage.\n";

// The first argument that is no option names the subcommand (the tool's own options take no
// value); nullptr where none is named. helpFirst: the tool's own --help comes before it.
const char *namedSubcommand(int argc, char **argv, bool &helpFirst) {
    helpFirst = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help") {
            helpFirst = true;
        } else if (arg != "-V" && arg != "--version") {
            return argv[i];
        }
    }
    return nullptr;
}

// One that names none, or an option before it that the tool does not have, is reported as what it
// is, before any other complaint; that one then is null. Otherwise the subcommand's entry, or
// nullptr where no subcommand is named.
bool checkSubcommand(const char *named, const SubcommandEntry *&entry) {
    entry = nullptr;
    if (named == nullptr) return true;
    const std::string_view arg(named);
    if (!arg.empty() && arg[0] == '-') {
        fmt::print(stderr, "isokit: unknown option {} (options of a subcommand follow its name)\n{}", quote(arg), kTopUsage);
        return false;
    }
    std::vector<std::string_view> names;
    for (const SubcommandEntry &candidate : subcommandTable()) {
        if (candidate.name == arg) {
            entry = &candidate;
            return true;
        }
        names.emplace_back(candidate.name);
    }
    fmt::print(stderr, "isokit: unknown subcommand {}; the subcommands are {}\n{}", quote(arg), fmt::join(names, ", "), kTopUsage);
    return false;
}

// Only the named subcommand's option table is built: it alone can take part in the parse (the tool
// takes one subcommand), and the rest would cost every start the time of building them. Without
// one, all are there, for --help (which lists them all, also where it comes before a subcommand's
// name), --version and the complaint that one is missing.
std::vector<Subcommand> addSubcommands(CLI::App &app, const SubcommandEntry *named) {
    if (named != nullptr) return {named->add(app)};
    std::vector<Subcommand> subcommands;
    for (const SubcommandEntry &entry : subcommandTable()) subcommands.push_back(entry.add(app));
    return subcommands;
}

// The subcommands' work, what becomes of its failures, and the exit code.
int runParsed(const std::vector<Subcommand> &subcommands) {
    try {
        for (const Subcommand &sub : subcommands) {
            if (sub.app->parsed()) return sub.run();
        }
    } catch (const ToolError &error) {
        reportError(error.what());
        return 1;
    } catch (const std::bad_alloc &) {
        reportError("out of memory");
        return 1;
    } catch (const std::exception &error) {
        reportError(error.what());
        return 1;
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    selectCharacterSet();

    CLI::App app{"isokit: list, extract, mount and build ISO 9660 images with Joliet names.", "isokit"};
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "isokit " ISOKIT_VERSION);
    app.failure_message(usageError);
    app.footer(
        "Examples:\n"
        "  isokit build photos -o photos.iso\n"
        "  isokit ls -R -l photos.iso\n"
        "  isokit extract photos.iso 2024 -C restored\n"
        "  isokit cat photos.iso notes/README.txt\n"
        "  isokit mount photos.iso /tmp/photos\n"
        "\nExit codes: 0 success, 1 failure, 2 wrong usage.");
    bool helpFirst = false;
    const SubcommandEntry *named = nullptr;
    if (!checkSubcommand(namedSubcommand(argc, argv, helpFirst), named)) return 2;
    const std::vector<Subcommand> subcommands = addSubcommands(app, helpFirst ? nullptr : named);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    return runParsed(subcommands);
}
