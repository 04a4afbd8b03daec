// commands.h -- the subcommands of the isokit tool, each with its option table beside its run.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "messages.h"

namespace isokit::tool {

// A subcommand added to the command line; once the arguments are parsed, run() does its work and
// gives the process's exit code (0 success, 1 failure; a ToolError thrown ends it with 1 too).
struct Subcommand {
    CLI::App *app;
    std::function<int()> run;
};

// A subcommand of app whose options fill an Options that run gets once the arguments are parsed;
// the caller adds the option table to command.
template <typename Options>
struct NewSubcommand {
    Subcommand subcommand;
    CLI::App &command;
    Options &options;
};
template <typename Options>
NewSubcommand<Options> newSubcommand(CLI::App &app, const char *name, const char *description, int (*run)(const Options &)) {
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(name, description);
    return {Subcommand{command, [options, run] { return run(*options); }}, *command, *options};
}

// Each adds its subcommand and its options to app.
Subcommand addLs(CLI::App &app);
Subcommand addDu(CLI::App &app);
Subcommand addExtract(CLI::App &app);
Subcommand addCat(CLI::App &app);
Subcommand addInfo(CLI::App &app);
Subcommand addCheck(CLI::App &app);
Subcommand addBuild(CLI::App &app);
Subcommand addMount(CLI::App &app);
Subcommand addUmount(CLI::App &app);

// A subcommand's name and the function that adds it.
struct SubcommandEntry {
    const char *name;
    Subcommand (*add)(CLI::App &);
};
// Every subcommand, in the order --help lists them.
std::span<const SubcommandEntry> subcommandTable();

// Runs one(operand) for every operand; one gives false for a failure it reported itself. With
// several operands, a ToolError ends its own operand only: it is reported (after beforeReport)
// and the result is false. A single operand's ToolError passes on.
template <typename One>
bool forEachOperand(const std::vector<std::string> &operands, One &&one, const std::function<void()> &beforeReport = {}) {
    bool ok = true;
    for (const std::string &operand : operands) {
        try {
            if (!one(operand)) ok = false;
        } catch (const ToolError &error) {
            if (operands.size() == 1) throw;
            if (beforeReport) beforeReport();
            reportError(error.what());
            ok = false;
        }
    }
    return ok;
}

// The most threads --jobs may ask for.
constexpr unsigned kMaxJobs = 64;
// Adds -j,--jobs N to command: how many threads do the file work (1: this one alone).
void addJobsOption(CLI::App &command, unsigned &jobs, const char *what);
// jobs as --jobs gave it; without --jobs, the processors this process may use, at most 8.
unsigned jobsWanted(unsigned jobs);

// --iso-names, for the commands that read an image's tree: the ISO 9660 names also where the image
// has a Joliet tree.
void addIsoNamesFlag(CLI::App &command, bool &isoNames);

// The help of the IMAGE operand every reading subcommand takes.
constexpr const char *kImageOperandHelp = "The image file ('-': standard input)";

// "Examples:" and one indented command per line, for a subcommand's --help.
std::string examples(std::initializer_list<const char *> lines);
// Refuses a value longer than limit bytes.
CLI::Validator maxBytes(size_t limit);

}  // namespace isokit::tool
