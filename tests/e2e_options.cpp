// --help, --version, -h and usage errors, the same way in every program.

#include <gtest/gtest.h>

#include <optional>

#include "app/version.h"
#include "harness.h"

namespace {

// What getopt says, on standard error, about a bad option of `program`.
struct Complaint {
    // Compared for equality, so it needs the program's name as it was run and the final newline.
    std::string glibc;  // the whole line
    // Only searched for in standard error, so the text around it may differ.
    std::string mingw;  // a part of MinGW's own wording
};

// Pass the option with its dashes: they choose between the two wordings. "--bogus" gives
// "unrecognized option '--bogus'" and the part "bogus"; "-x" gives "invalid option -- 'x'" and the
// part "-- x".
Complaint unknown_option(const std::string& program, const std::string& option) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (option.rfind("--", 0) == 0) return {program + ": unrecognized option '" + option + "'\n", option.substr(2)};
    return {program + ": invalid option -- '" + option.substr(1) + "'\n", "-- " + option.substr(1)};
}

// Here `option` is the bare letter, without its dash: 'o' gives "option requires an argument --
// 'o'" and the part "-- o".
Complaint missing_argument(const std::string& program, char option) {
    return {program + ": option requires an argument -- '" + std::string(1, option) + "'\n",
            "-- " + std::string(1, option)};
}

struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> args;
    // The whole of standard output, compared exactly.
    std::string out;
    std::optional<Complaint> err;  // none: standard error stays empty
    int status;
};

// Runs one case in `s`, which the cases of a test share, so a file left by one case is still there
// for the next. Output and status must match exactly; only the check of standard error depends on
// the platform.
void expect_run(const Scratch& s, const Case& c) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.executable = c.executable;
    RunResult r = run_tool(s, c.args, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    if (!c.err) {
        EXPECT_EQ(r.err, "");
    } else {
#ifdef _WIN32
        EXPECT_NE(r.err.find(c.err->mingw), std::string::npos) << r.err;
#else
        EXPECT_EQ(r.err, c.err->glibc);
#endif
    }
}

TEST(Options, MendriteHelpAndVersionEndAsACompletedRun) {
    Scratch s;
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, pseudo_sprite({7})}})}));
    const std::string exe = MENDRITE_EXE;
    // Mendrite ends with 1 for help, version and usage errors alike; 2 appears only in the last
    // case, where "--" turns --version into a patch name that cannot be opened.
    const Case cases[] = {
        {"-h", exe, {"-h"}, kBanner + kUsage, {}, 1},
        {"--help", exe, {"--help"}, kBanner + kUsage, {}, 1},
        {"--version: the banner alone", exe, {"--version"}, kBanner, {}, 1},
        {"--version after the file arguments still ends the run first", exe, {"-l", "fix.spt", "--version"},
         kBanner, {}, 1},
        {"--help before a patch lists nothing", exe, {"--help", "-l", "fix.spt"}, kBanner + kUsage, {}, 1},
        {"an unknown long option", exe, {"--bogus", "fix.spt"}, kBanner + kUsage,
         unknown_option(exe, "--bogus"), 1},
        {"--version takes no argument", exe, {"--version=2"}, kBanner + kUsage,
         Complaint{exe + ": option '--version' doesn't allow an argument\n", "version"}, 1},
        {"-- makes --version a file name", exe, {"-l", "--", "--version"},
         kBanner + "Can't open --version: " + missing_file_text() + "\n", {}, 2},
    };
    for (const auto& c : cases) expect_run(s, c);
    // Checked once after all the runs: none of them may have left a file beside the patch.
    EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
}

struct Tool {
    std::string name;
    std::string executable;
    std::string usage;
    // Must be one letter of an option that takes an argument: the test puts a dash before it,
    // gives it last on the command line, and expects its first character in the complaint.
    std::string option_with_argument;  // its short name, e.g. "o"
};

TEST(Options, HelpersAnswerHelpVersionAndUsageErrors) {
    // Each usage text has to match the program's own to the byte, since it is both the start of
    // the help and the whole output of a usage error.
    const Tool tools[] = {
        {"mendrite-diff", MENDRITE_DIFF_EXE,
         "usage: mendrite-diff [-f] [-n NAME] [-o PATCH.spt] [-p PALETTE] [--nearest] OLD.grf NEW [OLD.grf NEW ...]\n", "o"},
        {"mendrite-pack", MENDRITE_PACK_EXE, "usage: mendrite-pack [-f] [-e EXECUTABLE] [-o OUTPUT] PATCH.spt\n", "e"},
#ifdef MENDRITE_SHOW_EXE
        {"mendrite-show", MENDRITE_SHOW_EXE,
         "usage: mendrite-show [-o DIR] [-p PALETTE] PATCH [GRF ...]\n"
         "       mendrite-show [-o DIR] [-p PALETTE] GRF-FILE\n",
         "o"},
#endif
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        Scratch s;
        RunOptions options;
        options.executable = tool.executable;
        RunResult help = run_tool(s, {"-h"}, options);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        // An ASSERT, because the help text read here becomes the expected output of the --help
        // cases below.
        ASSERT_EQ(help.out.substr(0, tool.usage.size()), tool.usage);
        // The same words in every program's help.
        const struct {
            std::string option;
            std::string says;
        } lines[] = {{"-h, --help", "show this help"}, {"--version", "show the program's version"}};
        for (const auto& line : lines) {
            // The newline and two spaces tie the match to the start of a help line, and the space
            // after it keeps a longer option name from matching.
            const size_t at = help.out.find("\n  " + line.option + " ");
            ASSERT_NE(at, std::string::npos) << help.out;
            const size_t end = help.out.find('\n', at + 1);
            // `at` is the newline, so the option starts at at + 3; for "--version", 9 characters
            // long, the search for its description starts at at + 12.
            const size_t words = help.out.find_first_not_of(' ', at + 3 + line.option.size());
            EXPECT_EQ(help.out.substr(words, end - words), line.says) << help.out;
        }

        const std::string& exe = tool.executable;
        // Unlike mendrite, the helpers end with 0 for help and version and 2 for a usage error.
        // The folder holds no a.grf or b.grf, so these answers must come without opening them.
        const Case cases[] = {
            {"--help is -h", exe, {"--help"}, help.out, {}, 0},
            {"--help among file arguments", exe, {"a.grf", "--help", "b.grf"}, help.out, {}, 0},
            {"--version", exe, {"--version"}, tool.name + " " MENDRITE_VERSION "\n", {}, 0},
            {"an unknown option", exe, {"-x", "a.grf", "b.grf"}, tool.usage, unknown_option(exe, "-x"), 2},
            {"an unknown long option", exe, {"--bogus", "a.grf", "b.grf"}, tool.usage,
             unknown_option(exe, "--bogus"), 2},
            {"a missing argument", exe, {"a.grf", "b.grf", "-" + tool.option_with_argument}, tool.usage,
             missing_argument(exe, tool.option_with_argument[0]), 2},
        };
        for (const auto& c : cases) expect_run(s, c);
        EXPECT_EQ(s.list(), std::vector<std::string>{}) << "nothing is written";
    }
}

}  // namespace
