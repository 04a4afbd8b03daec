// commands.h -- the subcommands of the isokit tool, each with its option table beside its run.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace isokit::tool {

// A subcommand added to the command line; once the arguments are parsed, run() does its work and
// gives the process's exit code (0 success, 1 failure; a ToolError thrown ends it with 1 too).
struct Subcommand {
    CLI::App *app;
    std::function<int()> run;
};

// Each adds its subcommand and its options to app.
Subcommand addLs(CLI::App &app);
Subcommand addDu(CLI::App &app);
Subcommand addExtract(CLI::App &app);
Subcommand addCat(CLI::App &app);
Subcommand addInfo(CLI::App &app);
Subcommand addCheck(CLI::App &app);
Subcommand addBuild(CLI::App &app);

// "Examples:" and one indented command per line, for a subcommand's --help.
std::string examples(std::initializer_list<const char *> lines);
// Refuses a value longer than limit bytes.
CLI::Validator maxBytes(size_t limit);

}  // namespace isokit::tool
