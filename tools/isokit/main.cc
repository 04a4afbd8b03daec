// main.cc -- the isokit command line: arguments, the character set, exit codes.
//
// Exit codes: 0 success, 1 failure, 2 wrong usage.
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.h"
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

CLI::Validator maxBytes(size_t limit) {
    return CLI::Validator(
        [limit](std::string &value) -> std::string {
            if (value.size() > limit) return "at most " + std::to_string(limit) + " bytes";
            return {};
        },
        "");
}

// "Examples:" and one indented command per line, for a subcommand's --help.
std::string examples(std::initializer_list<const char *> lines) {
    std::string text = "Examples:";
    for (const char *line : lines) text += std::string("\n  ") + line;
    return text;
}

// Usage errors read like the tool's other messages, and say where the usage is.
std::string usageError(const CLI::App *app, const CLI::Error &error) {
    std::string command = "isokit";
    for (const CLI::App *sub : app->get_subcommands([](const CLI::App *candidate) { return candidate->parsed(); })) {
        command += " " + sub->get_name();
    }
    return fmt::format("isokit: {}\nRun '{} --help' for the usage.\n", error.what(), command);
}

constexpr const char *kTopUsage = "Run 'isokit --help' for the usage.\n";

// The first argument that is no option names the subcommand (the tool's own options take no
// value); one that names none, or an option before it that the tool does not have, is reported
// as what it is, before any other complaint.
bool checkSubcommand(const CLI::App &app, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") continue;
        if (!arg.empty() && arg[0] == '-') {
            fmt::print(stderr, "isokit: unknown option {} (options of a subcommand follow its name)\n{}", quote(arg), kTopUsage);
            return false;
        }
        std::vector<std::string> names;
        for (const CLI::App *sub : app.get_subcommands({})) {
            if (sub->get_name() == arg) return true;
            names.push_back(sub->get_name());
        }
        fmt::print(stderr, "isokit: unknown subcommand {}; the subcommands are {}\n{}", quote(arg), fmt::join(names, ", "), kTopUsage);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    selectCharacterSet();

    CLI::App app{"isokit: list, extract, mount and build ISO 9660 images with Joliet names.", "isokit"};
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "isokit 1.0.0");
    app.failure_message(usageError);
    app.footer(
        "Examples:\n"
        "  isokit build photos -o photos.iso\n"
        "  isokit ls -R -l photos.iso\n"
        "  isokit extract photos.iso 2024 -C restored\n"
        "  isokit cat photos.iso notes/README.txt\n"
        "  isokit mount photos.iso /tmp/photos\n"
        "\nExit codes: 0 success, 1 failure, 2 wrong usage.");

    LsOptions ls;
    CLI::App *lsCommand = app.add_subcommand("ls", "List a directory of an image (default: the root).");
    lsCommand->add_flag("-R,--recursive", ls.recursive, "Descend into every subdirectory");
    lsCommand->add_flag("-l,--long", ls.longFormat, "Show kind, size and recording date before the path");
    CLI::Option *lsJson = lsCommand->add_flag("--json", ls.json, "Print a JSON array of {path, kind, size, date}");
    lsCommand->add_flag("-0,--null", ls.nul, "End each entry with a NUL instead of a newline; names unescaped")->excludes(lsJson);
    lsCommand->add_option("IMAGE", ls.image, "The image file ('-': standard input)")->required();
    lsCommand->add_option("PATH", ls.paths, "Directories to list or files to show, '/'-separated (default: the root)");
    lsCommand->footer(
        "One directory is listed with paths relative to it; with several PATHs each path starts with its PATH.\n"
        "Directories end in '/'. Names are the Joliet names when the image has them. Control characters,\n"
        "'\\' and '/' inside a name are shown as \\xNN, \\\\ and \\x2f (not with -0 or --json). Dates are UTC.\n\n" +
        examples({"isokit ls photos.iso", "isokit ls -R -l photos.iso 2024", "isokit ls photos.iso 2024 notes/README.txt",
                  "isokit ls -R --json photos.iso > listing.json"}));

    DuOptions du;
    CLI::App *duCommand = app.add_subcommand("du", "Count the files, directories and bytes below a directory.");
    duCommand->add_flag("--json", du.json, "Print {files, directories, bytes} as JSON");
    duCommand->add_option("IMAGE", du.image, "The image file")->required();
    duCommand->add_option("DIR", du.dir, "A directory inside the image (default: the root)");
    duCommand->footer(examples({"isokit du photos.iso", "isokit du --json photos.iso 2024"}));

    ExtractOptions extract;
    CLI::App *extractCommand = app.add_subcommand("extract", "Extract files and directories' subtrees (default: everything) into DEST.");
    extractCommand->add_option("IMAGE", extract.image, "The image file")->required();
    extractCommand->add_option("PATH", extract.paths, "Files or directories inside the image, '/'-separated");
    extractCommand->add_option("-C,--directory", extract.dest, "Destination directory (created when missing)")->required();
    extractCommand->add_flag("-f,--force", extract.force, "Replace files that exist already");
    extractCommand->add_flag("-q,--quiet", extract.quiet, "No progress bar");
    extractCommand->footer(
        "A directory's contents go into DEST, a file goes into DEST under its name. Files get their recorded\n"
        "dates; each is written under a temporary name and takes its own once complete. Existing files are\n"
        "left alone (exit 1) unless --force is given.\n\n" +
        examples({"isokit extract photos.iso -C restored", "isokit extract photos.iso 2024 notes/README.txt -C restored",
                  "isokit extract photos.iso 2024 -C restored --force"}));

    CatOptions cat;
    CLI::App *catCommand = app.add_subcommand("cat", "Write files of an image to standard output, one after the other.");
    catCommand->add_option("IMAGE", cat.image, "The image file ('-': standard input)")->required();
    catCommand->add_option("FILE", cat.files, "Files inside the image, '/'-separated")->required();
    catCommand->footer(examples({"isokit cat photos.iso notes/README.txt", "isokit cat photos.iso 2024/beach.jpg > beach.jpg",
                                 "isokit cat photos.iso notes/a.txt notes/b.txt | wc -l"}));

    InfoOptions info;
    CLI::App *infoCommand = app.add_subcommand("info", "Show what an image's volume descriptors say, and its totals.");
    infoCommand->add_flag("--json", info.json, "Print the same as a JSON object");
    infoCommand->add_option("IMAGE", info.image, "The image file ('-': standard input)")->required();
    infoCommand->footer("Dates are shown in UTC, the offsets the descriptors record applied.\n\n" +
                        examples({"isokit info photos.iso", "isokit info --json photos.iso"}));

    CheckOptions check;
    CLI::App *checkCommand = app.add_subcommand("check", "Read every directory and file of an image and report each problem.");
    checkCommand->add_flag("--json", check.json, "Print {clean, problems: [{path, problem}]} as JSON");
    checkCommand->add_option("IMAGE", check.image, "The image file ('-': standard input)")->required();
    checkCommand->footer(
        "Writes nothing. Reports unreadable sectors, data past the image's end or its declared size, entries\n"
        "of other kinds and names that could not be extracted here. Exit 0 when clean, 1 otherwise.\n\n" +
        examples({"isokit check photos.iso", "isokit check --json photos.iso", "isokit check - < photos.iso"}));

    BuildOptions build;
    bool noJoliet = false, noVersionSuffix = false;
    build.applicationId = "ISOKIT 1.0.0";
    CLI::App *buildCommand = app.add_subcommand("build", "Build an image of the directory tree SRC.");
    buildCommand->add_option("SRC", build.source, "The source directory")->required()->check(CLI::ExistingDirectory);
    buildCommand->add_option("-o,--output", build.image, "The image file to write ('-': standard output)")->required();
    buildCommand->add_flag("--no-joliet", noJoliet, "Build the ISO 9660 tree only (no Joliet names)");
    buildCommand->add_option("--volume-id", build.volumeId, "Volume identifier, at most 31 bytes (default: SRC's name in upper case)")->check(maxBytes(31));
    buildCommand->add_option("--app-id", build.applicationId, "Application identifier, at most 128 bytes")->check(maxBytes(128))->capture_default_str();
    buildCommand->add_flag("--no-version-suffix", noVersionSuffix, "File names in the ISO 9660 tree without \";1\"");
    buildCommand->add_flag("--strict-names", build.strictNames, "Refuse Joliet names that must be changed or that readers may cut");
    buildCommand->add_option("--exclude", build.excludes, "Leave out what matches this shell pattern, on the path relative to SRC (repeatable)");
    buildCommand->add_flag("--follow-symlinks", build.followSymlinks, "Store what symbolic links point at instead of skipping them");
    buildCommand->add_flag("-q,--quiet", build.quiet, "No progress bar and no summary");
    buildCommand->footer(
        "The Joliet tree keeps the source names, but '*', '/', ':', ';', '?', '\\' and control characters\n"
        "become '_' (with a warning); a warning also names every Joliet name longer than 103 UTF-16\n"
        "units, which some readers cut. The ISO 9660 tree gets strict names (A-Z, 0-9, '_', one '.',\n"
        "at most 31 characters with \";1\"). Symbolic links (without --follow-symlinks) and special files\n"
        "are skipped.\n"
        "SOURCE_DATE_EPOCH, when set, gives the volume's dates (seconds since 1970, UTC).\n\n" +
        examples({"isokit build photos -o photos.iso", "isokit build photos -o photos.iso --volume-id HOLIDAY_2024 --strict-names",
                  "SOURCE_DATE_EPOCH=1700000000 isokit build photos -o photos.iso"}));

    MountOptions mount;
    CLI::App *mountCommand = app.add_subcommand("mount", "Mount an image read-only at DIR, through FUSE (no root needed).");
    mountCommand->add_option("IMAGE", mount.image, "The image file")->required();
    mountCommand->add_option("DIR", mount.dir, "An empty directory to mount it on")->required();
    mountCommand->add_flag("-f,--foreground", mount.foreground, "Stay in the foreground; Ctrl-C or SIGTERM unmounts");
    mountCommand->add_flag("--iso-names", mount.isoNames, "Show the ISO 9660 tree and names even where there is a Joliet tree");
    mountCommand->add_option("-o", mount.fuseOptions, "FUSE mount options, comma-separated (allow_other, ...)");
    mountCommand->footer(
        "Returns once the mount is ready (with -f it stays and serves). Files are 0444 and directories 0555, owned by\n"
        "you; names are the ones 'isokit ls' shows, and a name that cannot be a file name here is shown changed, with a\n"
        "warning. Anything that would write fails with 'Read-only file system'. 'isokit umount DIR' unmounts.\n\n" +
        examples({"isokit mount photos.iso /tmp/photos", "isokit mount -f --iso-names photos.iso /tmp/photos",
                  "isokit mount -o allow_other photos.iso /srv/photos"}));

    UmountOptions umount;
    CLI::App *umountCommand = app.add_subcommand("umount", "Unmount a directory that 'isokit mount' mounted.");
    umountCommand->add_option("DIR", umount.dir, "The directory the image is mounted on")->required();
    umountCommand->footer("Leaves any other kind of mount alone. 'fusermount3 -u DIR' does the same.\n\n" +
                          examples({"isokit umount /tmp/photos"}));

    if (!checkSubcommand(app, argc, argv)) return 2;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    build.joliet = !noJoliet;
    build.versionSuffix = !noVersionSuffix;

    try {
        if (lsCommand->parsed()) return runLs(ls);
        if (duCommand->parsed()) return runDu(du);
        if (extractCommand->parsed()) return runExtract(extract);
        if (catCommand->parsed()) return runCat(cat);
        if (infoCommand->parsed()) return runInfo(info);
        if (checkCommand->parsed()) return runCheck(check);
        if (buildCommand->parsed()) return runBuild(build);
        if (mountCommand->parsed()) return runMount(mount);
        if (umountCommand->parsed()) return runUmount(umount);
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
