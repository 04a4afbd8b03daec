// subcommand_table_test.cc -- a subcommand's option table built alone parses as it does among all.
//
// The tool builds only the table of the subcommand its arguments name. What CLI11 makes of the
// arguments (the subcommand's help, the complaint and its exit code, the values each option took)
// must not depend on whether the other subcommands are there, a sibling's name among the operands
// included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace {

using namespace isokit::tool;

struct Outcome {
    std::string help;
    std::string error;  // empty: parsed
    int exitCode = 0;
    std::string taken;  // "option=value,..." of every option given

    bool operator==(const Outcome &) const = default;
};

Outcome parse(const SubcommandEntry &entry, bool alone, const std::vector<std::string> &args) {
    CLI::App app{"isokit", "isokit"};
    app.require_subcommand(1);
    std::vector<Subcommand> added;
    if (alone) {
        added.push_back(entry.add(app));
    } else {
        for (const SubcommandEntry &each : subcommandTable()) added.push_back(each.add(app));
    }
    CLI::App *command = app.get_subcommand(entry.name);
    Outcome outcome;
    outcome.help = command->help();
    try {
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11 takes them last first
    } catch (const CLI::ParseError &error) {
        outcome.error = error.what();
        outcome.exitCode = error.get_exit_code();
    }
    for (const CLI::Option *option : command->get_options()) {
        if (option->count() == 0) continue;
        outcome.taken += option->get_name() + "=";
        for (const std::string &value : option->results()) outcome.taken += value + ",";
        outcome.taken += " ";
    }
    return outcome;
}

TEST(SubcommandTable, EachTableAloneParsesAsAmongAll) {
    ASSERT_EQ(subcommandTable().size(), 9u);
    for (const SubcommandEntry &entry : subcommandTable()) {
        const std::string name = entry.name;
        std::vector<std::vector<std::string>> cases = {
            {name},
            {name, "--help"},
            {name, "image.iso", "--help"},
            {name, "--no-such-option"},
            {name, "-Z", "image.iso"},
            {name, "image.iso"},
            {name, "image.iso", "a", "b", "c", "d"},
            {name, "-j", "0", "image.iso"},
            {name, "--", "-image.iso"},
        };
        for (const SubcommandEntry &other : subcommandTable()) {
            cases.push_back({name, "image.iso", other.name});
            cases.push_back({name, other.name, "image.iso"});
        }
        for (const std::vector<std::string> &args : cases) {
            std::string shown;
            for (const std::string &arg : args) shown += arg + " ";
            SCOPED_TRACE(shown);
            const Outcome alone = parse(entry, true, args);
            const Outcome amongAll = parse(entry, false, args);
            EXPECT_EQ(alone.help, amongAll.help);
            EXPECT_EQ(alone.error, amongAll.error);
            EXPECT_EQ(alone.exitCode, amongAll.exitCode);
            EXPECT_EQ(alone.taken, amongAll.taken);
        }
    }
}

}  // namespace
