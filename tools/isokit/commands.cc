// commands.cc -- what the subcommands' option tables share.
#include "commands.h"

#include <sched.h>

#include <algorithm>
#include <utility>

#include "fuse_library.h"

namespace isokit::tool {

namespace {

// mount, whose run first loads libfuse3: where it is missing, the mount fails before any of it is
// set up.
Subcommand addMountWithFuse(CLI::App &app) {
    Subcommand mount = addMount(app);
#ifdef ISOKIT_WITH_FUSE
    // The capture moves the old run into the wrapper before the wrapper takes its place. Loading
    // waits until mount is run, so the other subcommands and the help do not need the library.
    mount.run = [run = std::move(mount.run)] {
        loadFuseLibrary();
        return run();
    };
#endif
    return mount;
}

}  // namespace

std::span<const SubcommandEntry> subcommandTable() {
    // Static, because the returned span only points at the table and is used after this function
    // has returned.
    static constexpr SubcommandEntry kTable[] = {{"ls", addLs},       {"du", addDu},       {"extract", addExtract},
                                                 {"cat", addCat},     {"info", addInfo},   {"check", addCheck},
                                                 {"build", addBuild}, {"mount", addMountWithFuse}, {"umount", addUmount}};
    return kTable;
}

std::string examples(std::initializer_list<const char *> lines) {
    std::string text = "Examples:";
    for (const char *line : lines) text += std::string("\n  ") + line;
    return text;
}

void addJobsOption(CLI::App &command, unsigned &jobs, const char *what) {
    command.add_option("-j,--jobs", jobs, fmt::format("{} (default: the processors, at most 8)", what))
        ->check(CLI::Range(1u, kMaxJobs));
}

unsigned jobsWanted(unsigned jobs) {
    if (jobs != 0) return jobs;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, not those installed: bound to 2 of 16 it
    // gives 2, unbound 16 is cut to 8. A failed call counts as one.
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(cpus, 1, 8));
}

void addIsoNamesFlag(CLI::App &command, bool &isoNames) {
    command.add_flag("--iso-names", isoNames,
                     "Read the ISO 9660 tree and its names even where the image has a Joliet tree (the way out when that tree is damaged)");
}

CLI::Validator maxBytes(size_t limit) {
    return CLI::Validator(
        [limit](std::string &value) -> std::string {
            // Counts bytes, not characters: with a limit of 4, two UTF-8 letters of two bytes each
            // fit and a third is refused. An empty result tells CLI11 that the value is accepted.
            if (value.size() > limit) return "at most " + std::to_string(limit) + " bytes";
            return {};
        },
        "");
}

}  // namespace isokit::tool
