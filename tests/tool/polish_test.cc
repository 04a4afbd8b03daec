// polish_test.cc -- the everyday surface of the isokit command line: usage errors, help and
// version, counts in words, and SOURCE_DATE_EPOCH, run against the built binary.
#include <cstdio>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace tooltest {
namespace {

// The subcommands `isokit --help` lists, in its order.
std::vector<std::string> listedSubcommands() {
    const std::string help = runTool({"--help"}).out;
    std::vector<std::string> names;
    const size_t start = help.find("\nSubcommands:\n");
    if (start == std::string::npos) return names;
    // An entry is two spaces, a lower-case word and a space. A description continued on a line
    // indented further does not match, since its third character is a space.
    const std::regex line(R"(^  ([a-z]+) )");
    // 14 is the length of the heading with the newline on either side of it, so rest begins with
    // the first entry.
    std::string rest = help.substr(start + 14);
    // An empty line makes end equal to begin and stops the loop, so sections that follow the
    // subcommands are not taken for more of them.
    for (size_t begin = 0, end; (end = rest.find('\n', begin)) != std::string::npos && end > begin; begin = end + 1) {
        std::smatch match;
        const std::string text = rest.substr(begin, end - begin);
        if (std::regex_search(text, match, line)) names.push_back(match[1]);
    }
    return names;
}

// The options a subcommand's --help lists ("-R", "--recursive", ...).
std::vector<std::string> helpOptions(const std::string &sub) {
    const std::string help = runTool({sub, "--help"}).out;
    std::vector<std::string> options;
    // The group stops at the first character that cannot be in an option list, such as the space
    // before a value name or the description. Names are expected to be joined by a comma alone:
    // "-R,--recursive" is captured whole and split below into "-R" and "--recursive".
    const std::regex line(R"(\n  (-[-A-Za-z0-9,]+))");
    // The iterator keeps references to help and line, so both have to be named variables that
    // outlive the loop.
    for (auto it = std::sregex_iterator(help.begin(), help.end(), line); it != std::sregex_iterator(); ++it) {
        std::string names = (*it)[1];
        for (size_t begin = 0, comma; begin < names.size(); begin = comma + 1) {
            comma = names.find(',', begin);
            // The last name has no comma after it. Taking the end of the text instead makes the
            // substring reach to the end, and begin = comma + 1 then lies past it, which ends the
            // loop.
            if (comma == std::string::npos) comma = names.size();
            options.push_back(names.substr(begin, comma - begin));
        }
    }
    return options;
}

// What the bash completion offers for the words typed so far (the last one being completed), in
// the directory given (empty: the current one).
std::string completions(const std::string &typed, const std::string &directory = {}) {
    const std::string script = std::string(ISOKIT_SOURCE_DIR) + "/tools/isokit/completion/isokit.bash";
    // The script is passed to bash in single quotes, so typed and directory must not hold one;
    // double quotes in typed work, and "" stands for an empty word being completed. COMP_CWORD is
    // the index of the last word: "isokit ls my" gives three words and the index 2. With no
    // candidates printf still prints one empty line. Standard error is merged in, so a complaint
    // from the script shows up in the compared text.
    const std::string command = (directory.empty() ? "" : "cd '" + directory + "' && ") + "bash -c 'source \"" + script +
                                "\"; COMP_WORDS=(" + typed + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                                "_isokit; printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1";
    // If no shell can be started the result is empty, which none of the callers accepts.
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    return out;
}

TEST(ToolPolish, UsageErrorsReadLikeTheToolsMessages) {
    std::string listed;
    // The expected list is built from the help text, so the error message and the help have to
    // name the same subcommands in the same order.
    for (const std::string &sub : listedSubcommands()) listed += (listed.empty() ? "" : ", ") + sub;
    struct Case {
        std::vector<std::string> args;
        std::string message;  // how standard error begins, after "isokit: "
        std::string help;     // the command whose --help the second line points to
    };
    // The message for the unknown subcommand ends in a newline, so nothing may follow the last
    // name in the list. "-q" is refused although build and extract take it, because it stands
    // before the subcommand.
    const Case cases[] = {
        {{}, "A subcommand is required", "isokit"},
        {{"frobnicate", "x.iso"}, "unknown subcommand 'frobnicate'; the subcommands are " + listed + "\n", "isokit"},
        {{"--bogus"}, "unknown option '--bogus' (options of a subcommand follow its name)", "isokit"},
        {{"-q", "ls", "x.iso"}, "unknown option '-q' (options of a subcommand follow its name)", "isokit"},
        {{"ls"}, "IMAGE is required", "isokit ls"},
        {{"ls", "--colour", "x.iso"}, "The following argument was not expected: --colour", "isokit ls"},
        {{"build", "/", "-o"}, "--output: 1 required TEXT missing", "isokit build"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const ToolResult result = runTool(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        // Position 0 means the message opens standard error, with no other output ahead of it.
        EXPECT_EQ(result.err.find("isokit: " + c.message), 0u) << result.err;
        EXPECT_NE(result.err.find("\nRun '" + c.help + " --help'"), std::string::npos) << result.err;
    }
}

TEST(ToolPolish, VersionAndEachSubcommandsOwnExamples) {
    for (const char *flag : {"-V", "--version"}) EXPECT_EQ(runTool({flag}).out, "isokit 1.0.0\n") << flag;
    const std::vector<std::string> subcommands = listedSubcommands();
    // An empty list, as listedSubcommands() returns when it finds no heading, would let the loop
    // below pass without testing anything.
    ASSERT_GE(subcommands.size(), 5u);
    for (const std::string &sub : subcommands) {
        SCOPED_TRACE(sub);
        const ToolResult result = runTool({sub, "--help"});
        EXPECT_EQ(result.exitCode, 0);
        const size_t at = result.out.find("\nExamples:\n");
        ASSERT_NE(at, std::string::npos) << result.out;
        const std::string shown = result.out.substr(at);
        EXPECT_NE(shown.find("\n  isokit " + sub + " "), std::string::npos) << shown;
        for (const std::string &other : subcommands) {
            // The examples have to be the subcommand's own: a block shared by all of them would
            // show another subcommand's name here. The space after the name keeps a longer name
            // with the same beginning from matching.
            if (other == sub) continue;
            EXPECT_EQ(shown.find("isokit " + other + " "), std::string::npos) << shown;
        }
    }
}

TEST(ToolPolish, ManPageAndCompletionKnowEverySubcommandAndOption) {
    std::string man = readFile(std::string(ISOKIT_SOURCE_DIR) + "/docs/isokit.1");
    // The page's source writes a hyphen as "\-", so "\-\-volume\-id" has to become "--volume-id"
    // before options can be looked up in it. Each replacement shortens the text by one character,
    // so searching again from the start comes to an end.
    for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");
    const std::vector<std::string> subcommands = listedSubcommands();
    ASSERT_GE(subcommands.size(), 5u);
    std::string all;
    for (const std::string &sub : subcommands) all += sub + "\n";
    // The empty last word matches every subcommand, and the comparison is exact: the same names in
    // the order of the help, with nothing added.
    EXPECT_EQ(completions("isokit \"\""), all);
    for (const std::string &sub : subcommands) {
        SCOPED_TRACE(sub);
        EXPECT_NE(man.find(".B isokit " + sub + "\n"), std::string::npos) << "no synopsis line";
        const std::vector<std::string> options = helpOptions(sub);
        EXPECT_GE(options.size(), 2u);
        std::string offered = completions("isokit " + sub + " -");
        for (const std::string &option : options) {
            // The help options have to be completed like the others, but the man page need not
            // describe them.
            if (option != "-h" && option != "--help") {
                EXPECT_NE(man.find(option), std::string::npos) << option << " is not in the man page";
            }
            // The newline marks the end of an offered word, so an offered "--volume-id" does not
            // count as "--volume".
            EXPECT_NE(offered.find(option + "\n"), std::string::npos) << option << " is not completed:\n" << offered;
        }
    }
    EXPECT_NE(completions("isokit build --vol").find("--volume-id\n"), std::string::npos);
}

TEST(ToolPolish, EveryCommandThatReadsAnImageSaysItTakesStandardInput) {
    for (const std::string &sub : listedSubcommands()) {
        // build writes an image from a directory; mount serves an image file it reads as long as
        // the mount lasts, and umount takes a mount point.
        if (sub == "build" || sub == "mount" || sub == "umount") continue;
        SCOPED_TRACE(sub);
        const std::string help = runTool({sub, "--help"}).out;
        const size_t operand = help.find("\n  IMAGE ");
        ASSERT_NE(operand, std::string::npos) << help;
        // The substring starts after the newline that was matched and ends before the next one, so
        // the phrase must stand on the operand's own line, not on a continuation.
        const std::string line = help.substr(operand + 1, help.find('\n', operand + 1) - operand - 1);
        EXPECT_NE(line.find("The image file ('-': standard input)"), std::string::npos) << line;
    }
}

TEST(ToolPolish, CompletionKeepsNamesWithSpacesAndStarsWhole) {
    TempDir dir;
    makeDirectories(dir / "my dir");
    writeFile(dir / "my disc.iso", "");
    writeFile(dir / "star*.iso", "");
    writeFile(dir / "star-x.iso", "");
    // Splitting at newlines only keeps "my dir" one word; a completion that broke it at the space
    // would give "my" and "dir" and fail.
    const auto offered = [&](const std::string &typed) {
        std::multiset<std::string> words;  // a name offered twice shows
        const std::string out = completions(typed, dir.path());
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) words.insert(out.substr(at, end - at));
        return words;
    };
    struct Case {
        const char *typed;
        std::multiset<std::string> expected;
    };
    // A directory is offered wherever a file is, while -C and the source of build get directories
    // only. In the last case, expanding "star*.iso" as a pattern would match both files and offer
    // "star-x.iso" a second time.
    const std::vector<Case> cases = {
        {"isokit ls my", {"my dir", "my disc.iso"}},
        {"isokit build src -o my", {"my dir", "my disc.iso"}},
        {"isokit extract a.iso -C my", {"my dir"}},
        {"isokit build my", {"my dir"}},
        {"isokit info st", {"star*.iso", "star-x.iso"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(offered(c.typed), c.expected);
    }
}

TEST(ToolPolish, CountsInWords) {
    TempDir dir;
    makeDirectories(dir / "src/only");
    writeFile(dir / "src/only/one.txt", "1");
    const ToolResult built = runTool({"build", dir / "src", "-o", dir / "a.iso"});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const std::string sectors = std::to_string(readFile(dir / "a.iso").size() / 2048);
    // A sector of 2048 bytes is 2 KiB, so 200 sectors would read "400.0 KiB". The one directory
    // counted is "only"; the root is not.
    EXPECT_EQ(built.out, dir / "a.iso" + ": 1 file, 1 directory, 1 B of content in an image of " +
                             std::to_string(readFile(dir / "a.iso").size() / 2048 * 2) + ".0 KiB (" + sectors + " sectors), with Joliet names\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Zero takes the plural, and a directory named as the operand is not counted itself, hence "0
    // directories" for "only".
    const Case cases[] = {
        {{"du", dir / "a.iso"}, "1 file, 1 directory, 1 byte (1 B)\n"},
        {{"du", dir / "a.iso", "only"}, "1 file, 0 directories, 1 byte (1 B)\n"},
        {{"check", dir / "a.iso"}, dir / "a.iso" + ": clean (1 file, 1 directory, 1 byte read)\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(runTool(c.args).out, c.out);
    EXPECT_NE(runTool({"info", dir / "a.iso"}).out.find("\nContents:       1 file, 1 directory, 1 byte (1 B)\n"), std::string::npos);

    // A tree with two problems says so in the plural, one with one in the singular.
    makeDirectories(dir / "bad");
    // The byte 0xFF never occurs in UTF-8, so this name is a problem in the source tree. The file
    // stays for the second build, which therefore counts two.
    writeFile(dir / "bad/a\xFF", "x");
    const ToolResult one = build(dir / "bad", dir / "b.iso");
    EXPECT_NE(one.err.find("the source tree holds 1 problem listed above"), std::string::npos) << one.err;
    writeFile(dir / "bad/b\xFF", "x");
    const ToolResult two = build(dir / "bad", dir / "b.iso");
    EXPECT_NE(two.err.find("the source tree holds 2 problems listed above"), std::string::npos) << two.err;
}

TEST(ToolPolish, SourceDateEpochIsUsedOrRefused) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    struct Case {
        std::string value;
        std::string creation;  // the primary descriptor's creation date; empty: refused
    };
    // 253402300799 is the last second of the year 9999, the last that four year digits can hold;
    // one more is refused. The other refused values cover text, a sign, trailing characters, a
    // leading space, an exponent and a number too large for 64 bits.
    const Case cases[] = {
        {"0", "1970010100000000"},
        {"1700000000", "2023111422132000"},
        {"253402300799", "9999123123595900"},
        {"abc", ""},
        {"-1", ""},
        {"12x", ""},
        {" 1", ""},
        {"1e9", ""},
        {"253402300800", ""},
        {"99999999999999999999", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string image = dir / "a.iso";
        const ToolResult result = runTool({"build", "-q", dir / "src", "-o", image}, "C.UTF-8", {"SOURCE_DATE_EPOCH=" + c.value});
        if (c.creation.empty()) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "isokit: SOURCE_DATE_EPOCH is '" + c.value +
                                      "': it must be a number of seconds since 1970-01-01 00:00:00 UTC, at most 253402300799\n");
            // This relies on each accepted case removing its image, since all cases write to the
            // same path.
            EXPECT_FALSE(exists(image));
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            // The primary descriptor is in sector 16, and its creation date starts at byte 813: 14
            // digits from year to second, then two for hundredths. The time zone byte after them
            // is not compared.
            EXPECT_EQ(readFile(image).substr(16 * 2048 + 813, 16), c.creation);
            ::unlink(image.c_str());
        }
    }
}

}  // namespace
}  // namespace tooltest
