// The Windows build under the rules of its own system: both separators, device
// prefixes and long paths, names outside the ANSI code page, device names, case
// variants of one file, read-only files and files held open by other programs.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "patch/self_contained.h"
#include "harness.h"
#include "os/path.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;

// Shared fixture of three old sprites and a patch with one entry. The entry's number is a
// zero-based index: entry 1 with `sample_sprite(40)` replaces the second record, so the merged
// file holds sprites 1, 40 and 3. The tests write these bytes to a scratch folder and compare them
// after a run, so changing one of them changes what most of the tests expect.
const std::vector<Bytes> kOld{sample_sprite(1), sample_sprite(2), sample_sprite(3)};
const std::vector<Entry> kEntries{{1, sample_sprite(40)}};
const Bytes kOldGrf = grf_file(kOld);
const Bytes kNewGrf = expected_merge(kOld, kEntries);

// The messages of a replacement, after the progress line.
std::string tail_of(const std::string& out) {
    // The marker is kept at the start of the result, so expected strings begin with "\nDone\n"
    // too. Output without it comes back whole: a run that stopped early then shows all it said in
    // the failed comparison, and empty output gives an empty string.
    size_t done = out.find("\nDone\n");
    return done == std::string::npos ? out : out.substr(done);
}

// The text of a run that makes its first backup. A run that finds a backup already there prints
// "Deleting" in place of the first "Renaming", and the tests spell that out themselves. The paths
// must be given as the program prints them, with the folder and separators the user typed.
std::string replacement(const std::string& grf, const std::string& backup, const std::string& temp) {
    return "\nDone\nRenaming " + grf + " to " + backup + "\nRenaming " + temp + " to " + grf + "\nAll done!\n";
}

// A run with -y on a missing GRF file whose name is not the recorded one.
std::string warned_and_missing(const std::string& recorded, const std::string& grf) {
    // The warning puts .GRF in capitals after the recorded name whatever the real file is called,
    // while `grf` appears as typed. The Y after the question is the program's own echo for -y, so
    // the text fits no run that was answered by hand.
    return kBanner + "Warning, this SPT file was generated from " + recorded + ".GRF.\nAre you sure you want to apply it to " +
           grf + "? [Y/N] Y\nCan't open " + grf + ": " + system_text(ERROR_FILE_NOT_FOUND) + "\n";
}

std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Makes the missing parents as well and accepts a folder that exists. A failure throws, which ends
// the test at this point instead of letting it go on without the folder.
void make_folder(const std::string& path) { fs::create_directories(native_path(path)); }

// For a path that cannot be queried the system returns INVALID_FILE_ATTRIBUTES, which has every
// bit set. A mask over it then looks as if each attribute were present, so compare the file's
// contents or existence beside its attributes.
DWORD attributes_of(const std::string& path) { return ::GetFileAttributesW(to_wide(path).c_str()); }
bool is_read_only(const std::string& path) { return (attributes_of(path) & FILE_ATTRIBUTE_READONLY) != 0; }
// Sets the whole attribute word and not one bit: hidden, system or archive set before is gone
// afterwards. The assertion returns from this helper alone, so after a failure the calling test is
// marked failed but goes on.
void set_read_only(const std::string& path, bool read_only) {
    ASSERT_TRUE(::SetFileAttributesW(to_wide(path).c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL))
        << path;
}

// Checks that the temporary file and the backup land beside the GRF file for each way of typing
// its folder. The folder has a dot in its name and some files have none: cutting "game.v2/tiles"
// at its last dot would give "game.bak", which is why a file of that name lies in the scratch
// folder and must survive unchanged.
TEST(WindowsPaths, EverySeparatorAndPrefixKeepsTheFilesInTheGrfFilesFolder) {
    struct Case {
        std::string folder;  // as typed, with its separator; "@" stands for the scratch folder
        const char* file;
    };
    const Case cases[] = {
        {"game.v2/", "tiles"},
        {"game.v2/", "tiles.grf"},
        {"game.v2\\", "tiles"},
        {"@\\game.v2\\", "tiles"},
        {"@/game.v2/", "tiles.grf"},
        {"\\\\?\\@\\game.v2\\", "tiles"},
        {"\\\\?\\@\\game.v2\\", "tiles.grf"},
        {"\\\\.\\@\\game.v2\\", "tiles"},
        {"Z:game.v2\\", "tiles"},  // the current folder of drive Z, where the run starts
    };
    for (const auto& c : cases) {
        Scratch s;
        std::string folder = c.folder;
        if (size_t at = folder.find('@'); at != std::string::npos)
            folder.replace(at, 1, folder.find('\\') == std::string::npos ? s.dir : backslashed(s.dir));
        const std::string grf = folder + c.file;
        // For "tiles" the search finds no dot and the whole name is taken; for "tiles.grf" the
        // stem is "tiles". Both give the backup "tiles.bak".
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
        SCOPED_TRACE(grf);
        make_folder(s.path("game.v2"));
        s.write("game.v2/" + std::string(c.file), kOldGrf);
        s.write("game.bak", bytes_of("not a backup of anything"));
        // The recorded name equals the stem of the file in each case, so the program asks nothing
        // and the run needs no -y.
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        RunResult r = run_tool(s, {"fix.spt", grf});
        // Compares what comes before the first carriage return, where the progress output starts;
        // `tail_of` takes up again at "Done". The progress between the two is left unchecked.
        EXPECT_EQ(r.out.substr(0, r.out.find('\r')), kBanner + "Writing temporary file " + folder + "mendrite.tmp\n");
        EXPECT_EQ(tail_of(r.out), replacement(grf, folder + stem + ".bak", folder + "mendrite.tmp"));
        // For mendrite itself 1 is the status of a run that went through and 2 that of a refusal
        // or an error. The diff and pack programs end with 0 on success, so the expected numbers
        // differ between programs.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("game.v2/" + std::string(c.file)), kNewGrf);
        EXPECT_EQ(s.read("game.v2/" + stem + ".bak"), kOldGrf);
        EXPECT_EQ(str(s.read("game.bak")), "not a backup of anything");
        // The listing names the entries of the scratch folder itself, not those inside "game.v2".
        // No mendrite.tmp or second backup may turn up here, one level above the GRF file.
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "game.bak", "game.v2"}));
    }
}

// Five names of 60 letters and four separators make a chain of 304 characters, past MAX_PATH (260)
// even as a relative path. Each name alone stays well below the 255 characters a file system
// allows for one component, so the length of the whole path is what is tested.
TEST(WindowsPaths, PathsLongerThanMaxPathWork) {
    const std::string chain = std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c') + "/" +
                              std::string(60, 'd') + "/" + std::string(60, 'e');
    struct Case {
        const char* label;
        bool absolute;
        bool prefixed;
    };
    const Case cases[] = {{"relative", false, false}, {"absolute", true, false}, {"\\\\?\\ absolute", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        const std::string where = "\\\\?\\" + backslashed(s.path(chain));
        make_folder(where);
        write_file(where + "\\tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        std::string folder = backslashed(chain) + "\\";
        if (c.absolute) folder = backslashed(s.dir) + "\\" + folder;
        if (c.prefixed) folder = "\\\\?\\" + folder;
        // The 9 is the length of "tiles.grf". The relative case is the shortest: 304 for the
        // chain, 1 for the separator and 9 make 314, above 260. Should the chain be shortened,
        // this stops the test before it passes without testing a long path.
        ASSERT_GT(folder.size() + 9, size_t{MAX_PATH});
        RunResult r = run_tool(s, {"fix.spt", folder + "tiles.grf"});
        EXPECT_EQ(tail_of(r.out), replacement(folder + "tiles.grf", folder + "tiles.bak", folder + "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(where + "\\tiles.grf"), kNewGrf);
        EXPECT_EQ(read_file(where + "\\tiles.bak"), kOldGrf);
        EXPECT_FALSE(file_exists(where + "\\mendrite.tmp"));
    }
}

// Runs each case twice, first as a listing with -l and then as a patch. Arguments, file names and
// printed text are all compared as UTF-8, so a conversion through the ANSI code page at any point
// would show as a changed name in the output or a file that is not found.
TEST(WindowsNames, NamesOutsideTheAnsiCodePageWork) {
    struct Case {
        const char* label;
        std::string folder;  // with its separator
        std::string patch;
        std::string recorded;
        // When false, the program is given the patch alone and must find the GRF file by the
        // recorded name. It looks in the folder the run starts in, so such a case needs an empty
        // `folder`.
        bool grf_argument;
    };
    const Case cases[] = {
        {"Cyrillic GRF and patch", "", "патч.spt", "тайлы", true},
        {"Cyrillic name from the patch", "", "патч.spt", "тайлы", false},
        {"Japanese folder", "ゲーム\\", "fix.spt", "tiles", true},
        {"Japanese folder, patch and name", "ゲーム/", "ゲーム/パッチ.spt", "タイル", true},
        {"mixed scripts", "下载 файлы/", "ﾊﾟｯﾁ.spt", "tiles-тайлы-タイル", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        if (!c.folder.empty()) make_folder(s.path(c.folder));
        const std::string grf = c.folder + c.recorded + ".grf";
        s.write(grf, kOldGrf);
        s.write(c.patch, patch_for(kEntries, c.recorded));
        // Listing needs the patch alone. The 1 after "Sprites in file:" is the number of the
        // sprite the patch changes and not a count: an entry numbered 2 is listed as 2.
        RunResult listed = run_tool(s, {"-l", c.patch});
        EXPECT_EQ(listed.out, kBanner + "Generated from: " + c.recorded + ".grf\nSprites in file: 1\n");
        std::vector<std::string> args{c.patch};
        if (c.grf_argument) args.push_back(grf);
        RunResult r = run_tool(s, args);
        EXPECT_EQ(r.out.substr(0, r.out.find('\r')),
                  kBanner + "Writing temporary file " + c.folder + "mendrite.tmp\n");
        EXPECT_EQ(tail_of(r.out), replacement(grf, c.folder + c.recorded + ".bak", c.folder + "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read(grf), kNewGrf);
        EXPECT_EQ(s.read(c.folder + c.recorded + ".bak"), kOldGrf);
    }
    // The question and the error text carry such names too. The GRF file does not exist and its
    // name differs from the recorded one, so a single run prints the warning, the echoed Y and the
    // system's message.
    Scratch s;
    s.write("патч.spt", patch_for(kEntries, "тайлы"));
    RunResult missing = run_tool(s, {"-y", "патч.spt", "нет.grf"});
    EXPECT_EQ(missing.out, warned_and_missing("тайлы", "нет.grf"));
    EXPECT_EQ(missing.status, 2);
}

TEST(WindowsNames, ARecordedNameInTheAnsiCodePageStillNamesItsFile) {
    // Patches made with the narrow API recorded their names in the ANSI code page.
    if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << ::GetACP() << ", not 1252";
    // In code page 1252 the byte E9 is an e with an acute accent; in UTF-8 the same letter is C3
    // A9. E9 followed by "l" is not valid UTF-8, so the recorded bytes can be told from a UTF-8
    // name and read through the code page. The file on disk has the letter itself in its name.
    Scratch s;
    s.write("t\xC3\xA9les.grf", kOldGrf);  // "téles.grf" in UTF-8
    s.write("fix.spt", patch_for(kEntries, "t\xE9les"));
    // The console shows every name as the system read it, in UTF-8.
    RunResult listed = run_tool(s, {"-l", "fix.spt"});
    EXPECT_EQ(listed.out, kBanner + "Generated from: t\xC3\xA9les.grf\nSprites in file: 1\n");
    // No GRF argument is given, so the file is found through the decoded name or not at all. The
    // messages and the backup must have the decoded name as well.
    RunResult r = run_tool(s, {"fix.spt"});
    EXPECT_EQ(tail_of(r.out), replacement("t\xC3\xA9les.grf", "t\xC3\xA9les.bak", "mendrite.tmp"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("t\xC3\xA9les.grf"), kNewGrf);
    EXPECT_EQ(s.read("t\xC3\xA9les.bak"), kOldGrf);
    RunResult other = run_tool(s, {"-y", "fix.spt", "other.grf"});
    EXPECT_EQ(other.out, warned_and_missing("t\xC3\xA9les", "other.grf"));
    EXPECT_EQ(other.status, 2);
    // A name decoded wrongly at one step would leave a file with an odd name here, even if the
    // merge itself had worked.
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "t\xC3\xA9les.bak", "t\xC3\xA9les.grf"}));
}

#ifdef MENDRITE_PACK_EXE
// Packs a patch into a copy of mendrite and runs the result. The executable lies in a subfolder
// while the GRF file lies in the folder the run starts in: the recorded name is looked up from the
// current folder, not from the executable's.
TEST(WindowsNames, SelfContainedPatchesWithAnyNameRunFromAnyFolder) {
    Scratch s;
    make_folder(s.path("下载"));
    s.write("下载/патч.spt", patch_for(kEntries, "тайлы"));
    s.write("тайлы.grf", kOldGrf);
    RunOptions pack;
    pack.executable = MENDRITE_PACK_EXE;
    RunResult packed = run_tool(s, {"-e", MENDRITE_EXE, "下载/патч.spt"}, pack);
    // Stops the test on failure, since everything after it reads or starts the executable that
    // this run had to write.
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_NE(packed.out.find("Wrote 下载/патч.exe: "), std::string::npos) << packed.out;
    Bytes exe = read_file(MENDRITE_EXE);
    // The expected file is built in the test from the same parts: the plain executable, the patch,
    // and the two marker values that follow from the executable's size. Comparing whole files
    // shows a misplaced patch that might still happen to run.
    MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
    EXPECT_EQ(s.read("下载/патч.exe"), self_contained(exe, patch_for(kEntries, "тайлы"), start.a, start.b));

    RunOptions self;
    self.executable = s.path("下载/патч.exe");
    // The executable has its patch inside, so no patch is named on the command line: -l alone
    // lists it, and no argument at all applies it.
    RunResult listed = run_tool(s, {"-l"}, self);
    EXPECT_EQ(listed.out, kBanner + "Generated from: тайлы.grf\nSprites in file: 1\n");
    RunResult r = run_tool(s, {}, self);
    EXPECT_EQ(tail_of(r.out), replacement("тайлы.grf", "тайлы.bak", "mendrite.tmp"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("тайлы.grf"), kNewGrf);
}

// Copies both programs to a folder of their own, once with an ASCII name and once with a Cyrillic
// one, and packs without -e. The copy of mendrite-pack must then use the mendrite.exe next to it,
// although the run starts in another folder.
TEST(WindowsPack, WithoutAnExecutableItTakesTheMendriteBesideItself) {
    for (const std::string folder : {"bin", "программы"}) {
        SCOPED_TRACE(folder);
        Scratch s;
        make_folder(s.path(folder));
        s.write(folder + "/mendrite-pack.exe", read_file(MENDRITE_PACK_EXE));
        s.write(folder + "/mendrite.exe", read_file(MENDRITE_EXE));
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        RunOptions pack;
        pack.executable = s.path(folder + "/mendrite-pack.exe");
        RunResult r = run_tool(s, {"fix.spt"}, pack);
        EXPECT_EQ(r.status, 0) << r.out;
        Bytes exe = read_file(MENDRITE_EXE);
        MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
        EXPECT_EQ(s.read("fix.exe"), self_contained(exe, patch_for(kEntries, "tiles"), start.a, start.b));

        // The program's own path comes from the system, with backslashes.
        ASSERT_TRUE(::DeleteFileW(to_wide(s.path(folder + "/mendrite.exe")).c_str()));
        // With mendrite.exe deleted the same command has to fail. A different output name keeps
        // the fix.exe of the first run out of it, so the missing program is the one thing that can
        // stop this run.
        RunResult without = run_tool(s, {"-o", "other.exe", "fix.spt"}, pack);
        // Only the end of the message can be foretold, as the scratch folder's path stands before
        // it. The start is compared on its own: "Can't open " is 11 characters long.
        const std::string expected = "\\" + folder + "\\mendrite.exe: " + system_text(ERROR_FILE_NOT_FOUND) + "\n";
        // Without this check a shorter output would make the subtraction below wrap around to a
        // huge offset, and `substr` would throw instead of showing the text.
        ASSERT_GE(without.out.size(), expected.size()) << without.out;
        EXPECT_EQ(without.out.substr(without.out.size() - expected.size()), expected);
        EXPECT_EQ(without.out.substr(0, 11), "Can't open ");
        EXPECT_EQ(without.status, 2);
    }
}
#endif

// Looks for a carriage return in what an unknown option prints on standard error. The text mode of
// the C runtime would turn each line feed into CR LF, and the output would then differ from that
// of other systems. The last five characters are the option named in the message and its line
// feed.
TEST(WindowsConsole, StandardErrorEndsLinesWithALineFeed) {
    Scratch s;
    RunResult r = run_tool(s, {"-x", "fix.spt"});
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), 5u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 5), "-- x\n");
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
#ifdef MENDRITE_PACK_EXE
    RunOptions pack;
    pack.executable = MENDRITE_PACK_EXE;
    RunResult p = run_tool(s, {"-q", "fix.spt"}, pack);
    // An option it does not know ends mendrite-pack with 2 and mendrite with 1.
    EXPECT_EQ(p.status, 2);
    ASSERT_GE(p.err.size(), 5u) << p.err;
    EXPECT_EQ(p.err.substr(p.err.size() - 5), "-- q\n");
    EXPECT_EQ(p.err.find('\r'), std::string::npos);
#endif
}

// A recorded name is data from the patch, and without a GRF argument it would be opened as it is.
// Windows takes these names as devices in any letter case, and also with an extension or a
// trailing space, so the list has "LpT9", "nul.tiles" and "con " besides the plain forms. The
// refusal must come before any file is made.
TEST(WindowsDevices, RecordedDeviceNamesAreRefusedWithoutAGrfArgument) {
    for (const char* name : {"con", "NUL", "Prn", "aux.tar", "com1", "COM9", "lpt1", "LpT9", "nul.tiles", "con "}) {
        SCOPED_TRACE(name);
        Scratch s;
        s.write("fix.spt", patch_for(kEntries, name));
        RunResult r = run_tool(s, {"fix.spt"});
        EXPECT_EQ(r.out, kBanner + "Unsafe file name in SPT file: " + name + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
    }
    // Named by the user, the file is patched as any other; the name only raises the question.
    Scratch s;
    s.write("fix.spt", patch_for(kEntries, "con"));
    s.write("tiles.grf", kOldGrf);
    RunResult r = run_tool(s, {"-y", "fix.spt", "tiles.grf"});
    // Takes the output up to the line that announces the temporary file: the warning and the
    // question, with nothing before them but the banner.
    EXPECT_EQ(r.out.substr(0, r.out.find("Writing")), kBanner +
                                                          "Warning, this SPT file was generated from con.GRF.\n"
                                                          "Are you sure you want to apply it to tiles.grf? [Y/N] Y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
}

// The program writes its result to mendrite.tmp in the GRF file's folder. If the GRF file is that
// file, writing would destroy the input. A comparison of strings is not enough: letter case, a
// detour through "sub\\.." and a hard link all reach the same file under another spelling.
TEST(WindowsIdentity, EveryNameOfTheTemporaryFileIsTheTemporaryFile) {
    struct Case {
        const char* on_disk;
        const char* grf;
        bool hard_link;  // the GRF argument is a second name of the file on disk
    };
    const Case cases[] = {
        {"MENDRITE.TMP", "MENDRITE.TMP", false},
        {"Mendrite.Tmp", "Mendrite.Tmp", false},
        {"mendrite.tmp", "MENDRITE.TMP", false},
        {"MENDRITE.TMP", "sub\\..\\mendrite.tmp", false},
        {"mendrite.tmp", "tiles.grf", true},
        {"MENDRITE.TMP", "tiles.grf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grf);
        Scratch s;
        make_folder(s.path("sub"));
        s.write(c.on_disk, kOldGrf);
        if (c.hard_link) {
            // The first argument is the new name and the second the file that exists, so
            // "tiles.grf" becomes another name of the temporary file.
            ASSERT_TRUE(::CreateHardLinkW(to_wide(s.path(c.grf)).c_str(), to_wide(s.path(c.on_disk)).c_str(), nullptr));
        }
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        RunResult r = run_tool(s, {"-y", "fix.spt", c.grf});
        // The linked cases type "tiles.grf", which fits the recorded name, so nothing is asked. In
        // the others the stem is some spelling of mendrite and differs from "tiles": the question
        // comes first, and the refusal follows even though -y agreed to it.
        std::string question;
        if (!c.hard_link)
            question = std::string("Warning, this SPT file was generated from tiles.GRF.\nAre you sure you want to apply it to ") +
                       c.grf + "? [Y/N] Y\n";
        EXPECT_EQ(r.out, kBanner + question + "Refusing to patch " + c.grf + ": it is the temporary file\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read(c.on_disk), kOldGrf);
    }
}

// Goes through the combinations of read-only GRF file, backup and leftover temporary file, and
// patches twice in each. Windows refuses to delete or overwrite a read-only file, so each of the
// three can block a different step, and the attribute must be there again at the end.
TEST(WindowsReadOnly, TheNewFileKeepsTheReadOnlyAttributeAndReadOnlyFilesAreReplaced) {
    enum class Backup { none, writable, read_only };
    struct Case {
        const char* label;
        bool grf_read_only;
        Backup backup;
        bool leftover;  // a read-only mendrite.tmp from an earlier run
    };
    const Case cases[] = {
        {"writable", false, Backup::none, false},
        {"read-only", true, Backup::none, false},
        {"read-only beside a backup", true, Backup::writable, false},
        {"read-only beside a read-only backup", true, Backup::read_only, false},
        {"writable beside a read-only backup", false, Backup::read_only, false},
        {"read-only leftover", false, Backup::none, true},
        {"read-only with a read-only leftover", true, Backup::writable, true},
    };
    const Bytes earlier = bytes_of("the first original");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        // Contents first, attributes after: once a file is read-only the harness could not write
        // it.
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        if (c.backup != Backup::none) s.write("tiles.bak", earlier);
        if (c.leftover) s.write("mendrite.tmp", bytes_of("left over"));
        set_read_only(s.path("tiles.grf"), c.grf_read_only);
        if (c.backup == Backup::read_only) set_read_only(s.path("tiles.bak"), true);
        if (c.leftover) set_read_only(s.path("mendrite.tmp"), true);

        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        EXPECT_EQ(is_read_only(s.path("tiles.grf")), c.grf_read_only);
        EXPECT_FALSE(s.exists("mendrite.tmp"));
        // With no earlier backup the old file itself becomes tiles.bak, so the backup has the old
        // contents and the old attribute. An earlier backup is left as it is, contents and
        // attribute, because it holds the first original.
        if (c.backup == Backup::none) {
            EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
            EXPECT_EQ(is_read_only(s.path("tiles.bak")), c.grf_read_only);
        } else {
            EXPECT_EQ(s.read("tiles.bak"), earlier);
            EXPECT_EQ(is_read_only(s.path("tiles.bak")), c.backup == Backup::read_only);
        }

        // Once more: the file just made is patched again as the first one was.
        s.write("later.spt", patch_for({{2, sample_sprite(41)}}, "tiles"));
        // The first run left a tiles.bak in every case, so the second one takes the other path: it
        // deletes the GRF file and renames the new one, and has no first backup to make.
        RunResult again = run_tool(s, {"later.spt", "tiles.grf"});
        EXPECT_EQ(tail_of(again.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
        EXPECT_EQ(again.status, 1);
        // Rebuilds the result by hand. After the first patch the records are sprites 1, 40 and 3;
        // the second patch replaces index 2, which leaves 1, 40 and 41.
        auto once = kOld;
        once[1] = kEntries[0].record;
        EXPECT_EQ(s.read("tiles.grf"), expected_merge(once, {{2, sample_sprite(41)}}));
        EXPECT_EQ(is_read_only(s.path("tiles.grf")), c.grf_read_only);
    }
}

// A handle held by this process, as another run or a virus scanner holds one.
class Held {
public:
    // `share` is what others may still do while the handle is open. Without FILE_SHARE_DELETE,
    // renaming or deleting the file fails elsewhere with a sharing violation, which many of the
    // tests rely on. The constructor does not report a failure, so check `open()` before relying
    // on the handle.
    Held(const std::string& path, DWORD access, DWORD share)
        : handle_(::CreateFileW(to_wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr)) {}
    // The handle has one owner. A copy would close it a second time, perhaps after the system had
    // given the same value to another object.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { close(); }
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // May be called more than once: the handle is marked invalid after closing, so the destructor
    // does nothing for a file that the test has let go early.
    void close() {
        if (open()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// A run that reads its patch through a named pipe, so that the test says when it goes
// on: it has made its temporary file and waits for the first entry.
class HeldRun {
public:
    // The order matters: the pipe exists before the run starts, the run connects, the header is
    // sent, and the constructor returns when mendrite.tmp has appeared. From then on the test can
    // hold, move or read files while the run waits for more of its patch. `finish()` sends the
    // rest.
    HeldRun(const Scratch& s, const Bytes& patch, const std::string& grf, const std::string& executable = MENDRITE_EXE)
        : s_(s), patch_(patch) {
        // The process id and a running count keep the names apart, both between test programs
        // running side by side and between several held runs in one of them.
        static int runs = 0;
        const std::string name =
            "\\\\.\\pipe\\mendrite-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++runs);
        // Not waiting for a connection, so that a run that never opens its patch fails
        // the test instead of hanging it.
        pipe_ = ::CreateNamedPipeW(to_wide(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + name);
        // The run gets output files of its own through the ".held" suffix, so that a second run in
        // the same scratch folder does not write over them.
        RunOptions options;
        options.executable = executable;
        options.streams = ".held";
        running_ = start_tool(s, {name, grf}, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // While the pipe is in its non-waiting mode, ERROR_PIPE_LISTENING means that nobody has
        // opened it yet. Any other result, such as ERROR_PIPE_CONNECTED, ends the loop. The
        // deadline also covers the wait for the temporary file below, so both together take at
        // most about 20 seconds.
        while (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() == ERROR_PIPE_LISTENING &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Back to waiting mode before anything is sent. In the non-waiting mode a write to a full
        // pipe returns at once without having taken all the bytes, and the rest of a patch may be
        // larger than the pipe's buffer.
        DWORD wait = PIPE_WAIT;
        ::SetNamedPipeHandleState(pipe_, &wait, nullptr, nullptr);
        // Up to the first entry's number: the section's header and no more.
        const size_t header = 9 + static_cast<size_t>(patch[8]);
        send(patch_.data(), header);
        sent_ = header;
        while (!s.exists("mendrite.tmp") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reported without leaving the constructor, as a fatal assertion cannot be used in one.
        // The object is thus complete, and its destructor still brings the run to an end.
        EXPECT_TRUE(s.exists("mendrite.tmp")) << "the held run made no temporary file";
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
    // If an assertion ends the test before `finish()`, the run would otherwise stay waiting on the
    // pipe. Sending the rest here lets it end while the scratch folder still exists. The result is
    // dropped.
    ~HeldRun() {
        if (pipe_ != INVALID_HANDLE_VALUE) finish();
    }

    // The rest of the patch, and the run's end.
    RunResult finish() {
        send(patch_.data() + sent_, patch_.size() - sent_);
        ::CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
        return wait_tool(s_, running_);
    }

private:
    // With nothing left to send it does not touch the pipe. A failed write is recorded as a test
    // failure and not thrown, because the destructor reaches this code too.
    void send(const unsigned char* data, size_t size) {
        DWORD written = 0;
        if (size > 0 && !::WriteFile(pipe_, data, static_cast<DWORD>(size), &written, nullptr))
            ADD_FAILURE() << "the held run took no more of its patch";
    }

    // Held by reference, so the Scratch must be declared before the HeldRun and outlive it.
    const Scratch& s_;
    // A copy, because the tests pass a temporary that is gone by the time `finish()` sends the
    // rest.
    Bytes patch_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    Running running_;
    size_t sent_ = 0;
};

// While the first run waits for its patch, a second one starts in the same folder: on another GRF
// file, on the same one, and on the same one in capitals. Each shares the path mendrite.tmp with
// the first run, so it must give up without touching that file, and the first run must then
// complete as if alone.
TEST(WindowsConcurrency, ASecondRunFindsTheFirstOneWritingAndTouchesNothing) {
    for (const char* grf : {"other.grf", "tiles.grf", "TILES.GRF"}) {
        SCOPED_TRACE(grf);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("other.grf", kOldGrf);
        s.write("other.spt", patch_for(kEntries, "other"));
        s.write("TILES.SPT", patch_for({{2, sample_sprite(41)}}, "tiles"));
        HeldRun first(s, patch_for(kEntries, "tiles"), "tiles.grf");
        // Each patch's recorded name fits the file it is used on, letter case aside. No question
        // appears, and the output is the banner and the refusal alone.
        const std::string patch = std::string(grf) == "other.grf" ? "other.spt" : "TILES.SPT";
        RunResult second = run_tool(s, {patch, grf});
        EXPECT_EQ(second.out, kBanner + "Another run is writing mendrite.tmp\n");
        EXPECT_EQ(second.status, 2);
        EXPECT_EQ(s.read("other.grf"), kOldGrf);

        RunResult r = first.finish();
        EXPECT_EQ(tail_of(r.out), replacement("tiles.grf", "tiles.bak", "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
        // The two refused-run inputs are still there and no temporary file is left. Capitals sort
        // before small letters here, so TILES.SPT comes first.
        EXPECT_EQ(s.list(), (std::vector<std::string>{"TILES.SPT", "other.grf", "other.spt", "tiles.bak", "tiles.grf"}));
    }
}

// A mendrite.tmp that nobody uses is replaced, but one that is open elsewhere may be another run's
// work. The four holders differ in access and sharing, so neither the lack of write access nor
// permission to delete may lead the program to take the file over. It reports another run in each
// case.
TEST(WindowsConcurrency, ALeftoverThatAnotherProgramHoldsOpenIsLeftAlone) {
    struct Case {
        const char* holder;
        DWORD access;
        // Where deletion is shared, a request to delete the file succeeds at once but takes effect
        // when the last handle closes. That is the damage the reading after `close()` looks for.
        DWORD share;
        bool read_only;
    };
    const Case cases[] = {
        {"another run", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, false},
        {"a scanner sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
        {"a reader sharing reads", GENERIC_READ, FILE_SHARE_READ, false},
        {"a reader of a read-only leftover", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        s.write("mendrite.tmp", bytes_of("half written"));
        // The attribute is set before the file is opened, so the holder has a leftover that was
        // read-only from the start.
        if (c.read_only) set_read_only(s.path("mendrite.tmp"), true);
        Held held(s.path("mendrite.tmp"), c.access, c.share);
        ASSERT_TRUE(held.open());
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
        EXPECT_EQ(r.out, kBanner + "Another run is writing mendrite.tmp\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(str(s.read("mendrite.tmp")), "half written");
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
        EXPECT_FALSE(s.exists("tiles.bak"));

        // Let go, it is still there: nothing marked it for deletion meanwhile.
        held.close();
        EXPECT_EQ(str(s.read("mendrite.tmp")), "half written");
        // The same command and the same leftover, now held by no one: the file is replaced, and
        // the run goes through.
        RunResult again = run_tool(s, {"fix.spt", "tiles.grf"});
        EXPECT_EQ(again.status, 1) << again.out;
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        EXPECT_FALSE(s.exists("mendrite.tmp"));
    }
}

// Holds either the new or the old file when the run is about to swap them, with and without an
// earlier backup. Whatever fails, the GRF path must still lead to the old contents, and the
// finished merge must stay in mendrite.tmp.
TEST(WindowsConcurrency, AProgramHoldingAFileOfTheReplacementNeverCostsTheOldOne) {
    struct Case {
        const char* label;
        const char* held;  // opened by a virus scanner that shares no deletion
        bool earlier_backup;
        std::string tail;
    };
    const std::string in_use = system_text(ERROR_SHARING_VIOLATION);
    // The new file cannot be moved because its holder does not share deletion. The backup step was
    // announced and done by then, so both "Renaming" lines come before the error. With an earlier
    // backup the run says "Deleting" instead, and the error is worded to match.
    const std::string failed_rename = "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\n"
                                      "Error while renaming: " + in_use + "\n";
    const std::string failed_replacement = "\nDone\nDeleting tiles.grf\nError while deleting: " + in_use + "\n";
    // An old file that cannot be moved is noticed before the swap starts, so neither renaming nor
    // deleting is announced.
    const std::string not_replaceable = "\nDone\nCan't replace tiles.grf: " + in_use + "\n";
    const Case cases[] = {
        {"new file held, first backup", "mendrite.tmp", false, failed_rename},
        {"new file held, earlier backup", "mendrite.tmp", true, failed_replacement},
        {"old file held, first backup", "tiles.grf", false, not_replaceable},
        {"old file held, earlier backup", "tiles.grf", true, not_replaceable},
    };
    const Bytes earlier = bytes_of("the first original");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        if (c.earlier_backup) s.write("tiles.bak", earlier);
        // The held run comes first, as it creates the mendrite.tmp that the scanner then opens.
        // The scanner shares writing, so the run can finish its merge and fails at the
        // replacement, not earlier.
        HeldRun run(s, patch_for(kEntries, "tiles"), "tiles.grf");
        Held scanner(s.path(c.held), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(scanner.open());
        RunResult r = run.finish();
        EXPECT_EQ(tail_of(r.out), c.tail);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
        // The backup link this run made is taken back with the failed rename, and none is
        // made while the old file is held so that it could not be.
        if (c.earlier_backup) {
            EXPECT_EQ(s.read("tiles.bak"), earlier);
        } else {
            EXPECT_FALSE(s.exists("tiles.bak"));
        }
        scanner.close();
        EXPECT_EQ(s.read("mendrite.tmp"), kNewGrf);
    }
}

// Swaps the GRF file for another while the run is reading it. The run keeps its handle on the
// moved file and completes the merge from it, but must not put the result over contents it was not
// made from. The swap is done through three spellings, while the run itself was given "tiles.grf".
TEST(WindowsConcurrency, AGrfFileReplacedWhileItIsPatchedIsLeftAlone) {
    for (const char* spelling : {"tiles.grf", "TILES.GRF", "./Tiles.grf"}) {
        SCOPED_TRACE(spelling);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        const Bytes newer = grf_file({sample_sprite(7)});
        s.write("newer.grf", newer);
        HeldRun run(s, patch_for(kEntries, "tiles"), "tiles.grf");
        // As an editor saves: the file being read moves aside (Windows lets no one
        // replace it while it is open), and a new one takes its name.
        ASSERT_TRUE(::MoveFileExW(to_wide(s.path(spelling)).c_str(), to_wide(s.path("aside.grf")).c_str(), 0));
        ASSERT_TRUE(::MoveFileExW(to_wide(s.path("newer.grf")).c_str(), to_wide(s.path(spelling)).c_str(), 0));
        RunResult r = run.finish();
        EXPECT_EQ(tail_of(r.out), "\nDone\ntiles.grf was replaced while it was being patched\n");
        EXPECT_EQ(r.status, 2);
        // The newer file stays at the path and the old one where the test moved it. No backup may
        // appear, and the merge of the old contents is left in mendrite.tmp.
        EXPECT_EQ(s.read(spelling), newer);
        EXPECT_EQ(s.read("aside.grf"), kOldGrf);
        EXPECT_FALSE(s.exists("tiles.bak"));
        EXPECT_EQ(s.read("mendrite.tmp"), kNewGrf);
    }
}

// The backup's name is the GRF file's stem with .bak, so for "tiles.bak" both are one file and no
// original would remain. Windows ignores letter case and drops trailing dots and spaces, so
// "TILES.BAK. ." opens the same file and must be refused too. The message repeats the name as
// typed.
TEST(WindowsIdentity, AGrfFileNamedLikeItsOwnBackupIsRefused) {
    for (const char* grf : {"tiles.bak", "TILES.BAK", "Tiles.Bak", "sub\\..\\TILES.BAK", "sub/../tiles.BAK", "tiles.bak.",
                            "TILES.BAK. .", "sub\\..\\tiles.bak . "}) {
        SCOPED_TRACE(grf);
        Scratch s;
        make_folder(s.path("sub"));
        s.write("tiles.bak", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        RunResult r = run_tool(s, {"fix.spt", grf});
        EXPECT_EQ(r.out, kBanner + "Refusing to patch " + grf + ": it is its own backup file\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "sub", "tiles.bak"}));
    }
}

// A mendrite.tmp left by an earlier run is normally removed before a new one is written. Here that
// path is the patch being applied, under its own name, in other letters, as a hard link, or as the
// running program with the patch inside. Removing it would lose the user's patch.
TEST(WindowsIdentity, ThePatchAtTheTemporaryPathIsNeverRemoved) {
    enum class Patch { named, other_case, hard_link, self_contained };
    struct Case {
        const char* label;
        Patch patch;
    };
    const Case cases[] = {
        {"patch named mendrite.tmp", Patch::named},
        {"patch named MENDRITE.TMP", Patch::other_case},
        {"hard link of the patch", Patch::hard_link},
        {"self-contained patch named mendrite.tmp", Patch::self_contained},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        Bytes patch = patch_for(kEntries, "tiles");
        std::vector<std::string> args;
        RunOptions options;
        // The name under which the test writes the file and reads it back. The message says
        // "mendrite.tmp" in each case, because that is the path the program was about to clear.
        std::string on_disk = "mendrite.tmp";
        switch (c.patch) {
        case Patch::named: args = {"mendrite.tmp", "tiles.grf"}; break;
        case Patch::other_case:
            on_disk = "MENDRITE.TMP";
            args = {"MENDRITE.TMP", "tiles.grf"};
            break;
        case Patch::hard_link:
            s.write("fix.spt", patch);
            ASSERT_TRUE(::CreateHardLinkW(to_wide(s.path("mendrite.tmp")).c_str(), to_wide(s.path("fix.spt")).c_str(),
                                          nullptr));
            args = {"fix.spt", "tiles.grf"};
            break;
        // Here the program started is mendrite.tmp itself. `args` stays empty, so the patch comes
        // from the executable and the GRF file from the recorded name. `patch` is replaced by the
        // full image, which the comparison after the run then expects to find.
        case Patch::self_contained: {
            Bytes exe = read_file(MENDRITE_EXE);
            MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
            patch = self_contained(exe, patch, start.a, start.b);
            options.executable = s.path("mendrite.tmp");
            break;
        }
        }
        // In the linked case the file already exists through its second name; the other cases
        // write it here.
        if (c.patch != Patch::hard_link) s.write(on_disk, patch);
        RunResult r = run_tool(s, args, options);
        EXPECT_EQ(r.out, kBanner + "Refusing to remove mendrite.tmp: it is the patch file\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read(on_disk), patch);
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
        EXPECT_FALSE(s.exists("tiles.bak"));
    }
}

// Covers a device, a folder in place of the GRF file and a folder in place of the backup. The last
// matters because it would otherwise show up after the merge, at the swap. No temporary file may
// exist afterwards, which proves that the check came first.
TEST(WindowsIdentity, WhatIsNoRegularFileIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* grf;
        const char* folder;  // made in the scratch folder
        std::string message;
    };
    // The folder "gfx" does not fit the recorded name, so the question is asked before the
    // refusal. A device is refused before the question, and "tiles.grf" fits the name, so those
    // cases expect no question.
    const std::string asked = "Warning, this SPT file was generated from tiles.GRF.\nAre you sure you want to apply it to ";
    const Case cases[] = {
        {"nul", nullptr, "nul is a device, not a file\n"},
        {"NUL", nullptr, "NUL is a device, not a file\n"},
        {"gfx", "gfx", asked + "gfx? [Y/N] Y\nCan't patch gfx: not a regular file\n"},
        {"tiles.grf", "tiles.bak", "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"tiles.grf", "TILES.BAK", "Can't keep a backup at tiles.bak: not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.grf) + (c.folder ? std::string(" beside ") + c.folder : ""));
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        if (c.folder) make_folder(s.path(c.folder));
        RunResult r = run_tool(s, {"-y", "fix.spt", c.grf});
        EXPECT_EQ(r.out, kBanner + c.message);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
        EXPECT_FALSE(s.exists("mendrite.tmp"));
    }
}

#ifdef MENDRITE_PACK_EXE
// Each output is the patch or the mendrite executable under another spelling, or a hard link to
// the patch. The -f is there on purpose: it allows existing files to be replaced, so what stops
// the run must be the recognition of its own input.
TEST(WindowsPack, AnOutputThatIsAnInputInAnySpellingIsRefused) {
    const std::vector<std::vector<std::string>> cases{
        {"-f", "-e", "m.exe", "-o", "FIX.SPT", "fix.spt"},       {"-f", "-e", "m.exe", "-o", ".\\fix.spt", "fix.spt"},
        {"-f", "-e", "m.exe", "-o", "sub/../Fix.Spt", "fix.spt"}, {"-f", "-e", "m.exe", "-o", "M.EXE", "fix.spt"},
        {"-f", "-e", "m.exe", "-o", "sub\\..\\m.exe", "fix.spt"}, {"-f", "-e", "m.exe", "-o", "linked.exe", "fix.spt"},
    };
    for (const auto& args : cases) {
        // Index 4 is the value after -o in each row. Keep that position when adding a case, as the
        // expected message uses it too.
        SCOPED_TRACE(args[4]);
        Scratch s;
        make_folder(s.path("sub"));
        const Bytes exe = read_file(MENDRITE_EXE);
        s.write("m.exe", exe);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        ASSERT_TRUE(::CreateHardLinkW(to_wide(s.path("linked.exe")).c_str(), to_wide(s.path("fix.spt")).c_str(), nullptr));
        RunOptions pack;
        pack.executable = MENDRITE_PACK_EXE;
        RunResult r = run_tool(s, args, pack);
        EXPECT_EQ(r.out, "Refusing to overwrite " + args[4] + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read("m.exe"), exe);
        EXPECT_EQ(s.read("fix.spt"), patch_for(kEntries, "tiles"));
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "linked.exe", "m.exe", "sub"}));
    }
}
#endif

// The short name the system made for a file, or "" where it made none.
std::string short_name_of(const std::string& path) {
    // On success the call returns the length without the closing zero, with a buffer that is too
    // small the size it needs, and on failure 0. A result of MAX_PATH or more therefore means that
    // `name` holds nothing usable and counts as having no short name.
    std::wstring name(MAX_PATH, L'\0');
    const DWORD n = ::GetShortPathNameW(to_wide(backslashed(path)).c_str(), name.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    name.resize(n);
    const std::string whole = from_wide(name);
    // The last component alone is compared: something like MYTILE~1.GRF against "my tiles
    // one.grf". The call returns the long name again where no short one exists, and equal names
    // give the empty string. The long name is cut at the last slash, so `path` must use one before
    // the file name.
    const std::string short_name = whole.substr(whole.find_last_of('\\') + 1);
    const std::string long_name = path.substr(path.find_last_of('/') + 1);
    return short_name == long_name ? "" : short_name;
}

// Cuts at the last dot and returns a name without a dot whole. For "tiles.grf." that is
// "tiles.grf", so the tests use it on names as they are on disk or on short names when they need
// the real stem.
std::string stem_of(const std::string& name) { return name.substr(0, name.rfind('.')); }

// The name a case types: its own, or the short name of the file at `path`. Empty where the
// volume makes no short names: the case is then left out and `no_short_names` set.
std::string typed_name(bool by_short_name, const std::string& typed, const std::string& path, bool& no_short_names) {
    // `no_short_names` is set here and not cleared, so one flag can gather the result of a whole
    // loop and the test can report it at the end.
    if (!by_short_name) return typed;
    const std::string name = short_name_of(path);
    if (name.empty()) no_short_names = true;
    return name;
}

// The user may type a short name, trailing dots or other letter case, but the backup and the new
// file must bear the name the folder shows. Messages still repeat what was typed. A second run by
// the long name proves it: it must find the backup made by the first.
TEST(WindowsNames, TheGrfFileIsTakenByTheNameTheFileSystemKeeps) {
    struct Case {
        const char* label;
        std::string folder;     // as typed, with its separator
        std::string on_disk;    // the GRF file's long name
        bool by_short_name;     // typed by the short name the system made for it
        std::string typed;      // else typed so
        bool lookalike_backup;  // another file's backup bears the short name with .BAK
    };
    const Case cases[] = {
        {"short name", "", "my tiles one.grf", true, "", false},
        {"short name beside another file's backup of that name", "", "my tiles one.grf", true, "", true},
        {"short name in a folder", "game\\", "my tiles one.grf", true, "", false},
        {"trailing dot", "", "tiles.grf", false, "tiles.grf.", false},
        {"trailing dots and spaces", "", "tiles.grf", false, "tiles.grf. . ", false},
        {"trailing dot in a folder", "game/", "tiles.grf", false, "tiles.grf.", false},
        {"another case", "", "tiles.grf", false, "TILES.GRF", false},
    };
    const Bytes lookalike = bytes_of("the backup of another file");
    bool no_short_names = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        // `folder` is the typed form and goes into arguments and messages; `inside` is the same
        // folder with a slash for the harness, so "game\\" becomes "game/".
        std::string inside = c.folder;
        if (!inside.empty()) {
            inside.back() = '/';
            make_folder(s.path(inside));
        }
        s.write(inside + c.on_disk, kOldGrf);
        const std::string typed = typed_name(c.by_short_name, c.typed, s.path(inside + c.on_disk), no_short_names);
        if (typed.empty()) continue;  // the other cases still run
        // For a short name such as MYTILE~1.GRF this is MYTILE~1.BAK, the backup that belongs to
        // another file. A program that derived its backup from the typed name would take this file
        // for its own and delete the GRF file without keeping an original.
        const std::string lookalike_name = stem_of(typed) + ".BAK";
        if (c.lookalike_backup) s.write(lookalike_name, lookalike);
        s.write("fix.spt", patch_for(kEntries, stem_of(c.on_disk)));
        const std::string backup = stem_of(c.on_disk) + ".bak";

        RunResult r = run_tool(s, {"fix.spt", c.folder + typed});
        EXPECT_EQ(r.out.substr(0, r.out.find('\r')), kBanner + "Writing temporary file " + c.folder + "mendrite.tmp\n");
        // The typed name stands where the GRF file is mentioned and the long name's stem in the
        // backup, so one line may show MYTILE~1.GRF going to "my tiles one.bak".
        EXPECT_EQ(tail_of(r.out), replacement(c.folder + typed, c.folder + backup, c.folder + "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read(inside + c.on_disk), kNewGrf);
        EXPECT_EQ(s.read(inside + backup), kOldGrf);
        if (c.lookalike_backup) {
            EXPECT_EQ(s.read(lookalike_name), lookalike);
        }
        // Reads the folder for the names exactly as they are spelled, since opening a file by name
        // would succeed in any letter case. Both lists are sorted, as the iterator promises no
        // order. The patch is among them only when the GRF file lies in the scratch folder itself.
        std::vector<std::string> in_folder{backup, c.on_disk};
        if (c.lookalike_backup) in_folder.push_back(lookalike_name);
        if (inside.empty()) in_folder.push_back("fix.spt");
        std::sort(in_folder.begin(), in_folder.end());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(native_path(s.path(inside.empty() ? "." : inside))))
            names.push_back(utf8_of(entry.path().filename()));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, in_folder);
        if (!inside.empty()) {
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "game"}));
        }

        // The next run by the long name finds the first original as its backup.
        s.write("later.spt", patch_for({{2, sample_sprite(41)}}, stem_of(c.on_disk)));
        const std::string long_path = c.folder + c.on_disk;
        RunResult again = run_tool(s, {"later.spt", long_path});
        EXPECT_EQ(tail_of(again.out),
                  "\nDone\nDeleting " + long_path + "\nRenaming " + c.folder + "mendrite.tmp to " + long_path +
                      "\nAll done!\n");
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(s.read(inside + backup), kOldGrf);
    }
    // Skips after the loop, so the cases without short names have been checked on such a volume
    // too.
    if (no_short_names) GTEST_SKIP() << "this volume makes no short names";
}

// The recorded name has to be compared with the file's real name. Otherwise a short name or a
// trailing dot would raise the question for the right file, and a trailing dot after a different
// name might hide it.
TEST(WindowsNames, TheNameCheckComparesTheNameTheFileSystemKeeps) {
    struct Case {
        const char* label;
        std::string recorded;
        bool by_short_name;
        std::string typed;
        bool asked;
    };
    const Case cases[] = {
        {"short name of the recorded one", "my tiles one", true, "", false},
        {"short name of another", "tiles", true, "", true},
        {"trailing dot", "tiles", false, "tiles.grf.", false},
        {"trailing dot and space after another name", "other", false, "tiles.grf .", true},
    };
    bool no_short_names = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        const std::string on_disk = c.by_short_name ? "my tiles one.grf" : "tiles.grf";
        s.write(on_disk, kOldGrf);
        const std::string typed = typed_name(c.by_short_name, c.typed, s.path(on_disk), no_short_names);
        if (typed.empty()) continue;  // the other cases still run
        s.write("fix.spt", patch_for(kEntries, c.recorded));
        // No -y is given, so a question ends in "Skipping file" and the GRF file stays as it was.
        // The status is 1 both for a skipped and for a patched file; the contents tell the two
        // apart.
        RunResult r = run_tool(s, {"fix.spt", typed});
        const std::string question = "Warning, this SPT file was generated from " + c.recorded +
                                     ".GRF.\nAre you sure you want to apply it to " + typed + "? [Y/N] Skipping file\n";
        if (c.asked) {
            EXPECT_EQ(r.out, kBanner + question);
            EXPECT_EQ(s.read(on_disk), kOldGrf);
        } else {
            EXPECT_EQ(r.out.substr(0, r.out.find('\r')), kBanner + "Writing temporary file mendrite.tmp\n");
            EXPECT_EQ(s.read(on_disk), kNewGrf);
        }
        EXPECT_EQ(r.status, 1);
    }
    if (no_short_names) GTEST_SKIP() << "this volume makes no short names";
}

// The recorded name later decides which GRF file a patch is for, so a patch that recorded MYTILE~1
// or "tiles.grf" would ask or fail on other machines. The default output takes its name from the
// recorded one, and both are checked.
TEST(WindowsNames, MendriteDiffRecordsTheNameTheFileSystemKeeps) {
    struct Case {
        const char* label;
        std::string on_disk;
        bool by_short_name;
        std::string typed;
        std::string recorded;
    };
    const Case cases[] = {
        {"short name", "my tiles one.grf", true, "", "my tiles one"},
        {"trailing dot", "tiles.grf", false, "tiles.grf.", "tiles"},
        {"trailing dots and spaces", "tiles.grf", false, "tiles.grf . .", "tiles"},
    };
    bool no_short_names = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write(c.on_disk, kOldGrf);
        s.write("new.grf", kNewGrf);
        const std::string typed = typed_name(c.by_short_name, c.typed, s.path(c.on_disk), no_short_names);
        if (typed.empty()) continue;  // the other cases still run
        RunOptions diff;
        diff.executable = MENDRITE_DIFF_EXE;
        RunResult r = run_tool(s, {typed, "new.grf"}, diff);
        EXPECT_EQ(r.out, "Generated from: " + c.recorded + ".grf\nSprites in file: 1\nWrote " + c.recorded + ".spt\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(s.read(c.recorded + ".spt"), patch_for(kEntries, c.recorded));
    }
    if (no_short_names) GTEST_SKIP() << "this volume makes no short names";
}

// Another program holding a file open, until the test lets go.
class Holder {
public:
    // Holds the file from a separate process and returns when that process has reported it open.
    // The release file lies in the harness's own folder, beside the captured output, so it does
    // not show in the listings of the scratch folder. The helper's output has a suffix of its own
    // for the same run-apart reason as elsewhere.
    Holder(const Scratch& s, const std::string& share, const std::string& path) : s_(s), release_(s.io + "/release") {
        RunOptions options;
        options.executable = WINDOWS_HELPER_EXE;
        options.streams = ".holder";
        running_ = start_tool(s, {"hold", share, path, release_}, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!held() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(held()) << "the holder did not open " << path;
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { let_go(); }
    // Creates the release file before waiting: the helper goes on holding until it sees it, so the
    // other order would wait for good. `done_` makes a second call harmless, which the destructor
    // needs after a test has let go by itself.
    void let_go() {
        if (done_) return;
        done_ = true;
        write_file(release_, {});
        RunResult r = wait_tool(s_, running_);
        EXPECT_EQ(r.status, 0) << r.out;
    }

private:
    // The output file may not exist yet or may still be empty while the helper starts, and both
    // count as not held. The word "held" has to stand at the very beginning.
    bool held() const {
        return file_exists(s_.io + "/stdout.holder") && str(read_file(s_.io + "/stdout.holder")).rfind("held", 0) == 0;
    }
    const Scratch& s_;
    std::string release_;
    Running running_;
    bool done_ = false;
};

// Another process has the GRF file open from before the run starts until after it ends, sharing
// reads or reads and writes but not deletion. The merge can be made, but the old file cannot be
// moved. The program must find that out before it makes a backup, or a failed run would leave one
// behind.
TEST(WindowsInUse, AGrfFileThatCannotBeReplacedIsLeftBeforeAnyBackupIsMade) {
    struct Case {
        const char* label;
        const char* share;  // what the holder lets others do
        bool earlier_backup;
        const char* typed;
    };
    const Case cases[] = {
        {"a game reading it", "r", false, "tiles.grf"},
        {"a game reading it, beside a backup", "r", true, "tiles.grf"},
        {"a scanner sharing writes", "rw", false, "tiles.grf"},
        {"a scanner sharing writes, beside a backup", "rw", true, "tiles.grf"},
        {"a game reading it, named in another case", "r", false, "TILES.GRF"},
    };
    const Bytes earlier = bytes_of("the first original");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        if (c.earlier_backup) s.write("tiles.bak", earlier);
        Holder game(s, c.share, s.path("tiles.grf"));
        RunResult r = run_tool(s, {"fix.spt", c.typed});
        EXPECT_EQ(tail_of(r.out),
                  std::string("\nDone\nCan't replace ") + c.typed + ": " + system_text(ERROR_SHARING_VIOLATION) + "\n");
        EXPECT_EQ(r.status, 2);
        game.let_go();
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
        // The merge is complete and stays beside the GRF file. It is also the leftover that the
        // run after `let_go()` has to replace.
        EXPECT_EQ(s.read("mendrite.tmp"), kNewGrf);
        if (c.earlier_backup) {
            EXPECT_EQ(s.read("tiles.bak"), earlier);
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.bak", "tiles.grf"}));
        } else {
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
        }

        // Once the game has let go, the run goes through.
        RunResult again = run_tool(s, {"fix.spt", c.typed});
        EXPECT_EQ(again.status, 1) << again.out;
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        EXPECT_EQ(s.read("tiles.bak"), c.earlier_backup ? earlier : kOldGrf);
    }
}

// Checks that each program prints the system's own text for the error code it met. A missing file
// and a missing folder are different codes, so a program that mixed them up or reported a later
// error would fail one of the two. The listing at the end shows that a failed open leaves no
// output behind.
TEST(WindowsMessages, AnErrorReadsAsTheSystemSaysIt) {
    struct Case {
        const char* label;
        const char* program;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"a missing GRF file", MENDRITE_EXE, {"fix.spt", "tiles.grf"},
         kBanner + "Can't open tiles.grf: " + system_text(ERROR_FILE_NOT_FOUND) + "\n", 2},
        {"a missing folder", MENDRITE_EXE, {"-y", "fix.spt", "nowhere\\tiles.grf"},
         kBanner + "Can't open nowhere\\tiles.grf: " + system_text(ERROR_PATH_NOT_FOUND) + "\n", 2},
        {"a missing patch", MENDRITE_EXE, {"none.spt"}, kBanner + "Can't open none.spt: " + system_text(ERROR_FILE_NOT_FOUND) + "\n", 2},
        {"a missing input of mendrite-diff", MENDRITE_DIFF_EXE, {"old.grf", "new.grf"},
         "Can't open new.grf: " + system_text(ERROR_FILE_NOT_FOUND) + "\n", 2},
        {"a missing patch of mendrite-pack", MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "none.spt"},
         "Can't open none.spt: " + system_text(ERROR_FILE_NOT_FOUND) + "\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        s.write("old.grf", kOldGrf);
        RunOptions options;
        options.executable = c.program;
        RunResult r = run_tool(s, c.args, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "old.grf"}));
    }
}

// Starts the programs through a helper that passes on just the standard handles named by the
// letters i, o and e, with "-" for none. A program started from another one may lack some of them,
// and must still do its work and end with its usual status.
TEST(WindowsConsole, AProgramStartedWithoutStandardHandlesCompletes) {
    struct Case {
        const char* label;
        const char* handles;  // those the program is given: input, output, error
    };
    const Case cases[] = {
        {"no handles", "-"}, {"input only", "i"}, {"no output", "ie"}, {"no error", "io"}, {"no input", "oe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        RunOptions launcher;
        launcher.executable = WINDOWS_HELPER_EXE;
        const std::string handles = c.handles;
        RunResult r = run_tool(s, {"launch", handles, "none", MENDRITE_EXE, "-y", "fix.spt", "tiles.grf"}, launcher);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Without an output handle nothing can come back, so the expected text is empty, which
        // `tail_of` passes through. The files and the status are then the only evidence that the
        // run worked.
        const bool output_given = handles.find('o') != std::string::npos;
        EXPECT_EQ(tail_of(r.out), output_given ? replacement("tiles.grf", "tiles.bak", "mendrite.tmp") : "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.bak", "tiles.grf"}));

        // The other programs as well.
        s.write("new.grf", kNewGrf);
        // The first run's backup serves as the old file. Its stem is "tiles", so the patch made
        // from it equals the fixture's, and mendrite-pack then turns that patch into made.exe.
        RunResult diff = run_tool(s, {"launch", handles, "none", MENDRITE_DIFF_EXE, "-o", "made.spt", "tiles.bak", "new.grf"},
                                  launcher);
        EXPECT_EQ(diff.status, 0) << diff.out;
        EXPECT_EQ(s.read("made.spt"), patch_for(kEntries, "tiles"));
        RunResult pack = run_tool(s, {"launch", handles, "none", MENDRITE_PACK_EXE, "-e", MENDRITE_EXE, "made.spt"},
                                  launcher);
        EXPECT_EQ(pack.status, 0) << pack.out;
        EXPECT_TRUE(s.exists("made.exe"));
    }
}

// Windows counts the superscript digits one, two and three as port numbers, so COM followed by a
// superscript one is a device. In code page 1252 that digit is the single byte B9 and in UTF-8 it
// is C2 B9. The check must therefore look at the decoded name, as the raw bytes of the ANSI form
// do not show it.
TEST(WindowsDevices, ADecodedRecordedNameThatNamesADeviceIsRefused) {
    struct Case {
        std::string recorded;
        bool ansi;  // in the ANSI code page 1252
        std::string shown;  // as the system reads it
    };
    const Case cases[] = {
        {"COM\xC2\xB9", false, "COM\xC2\xB9"},   {"lpt\xC2\xB3.grf", false, "lpt\xC2\xB3.grf"},
        {"COM\xB9", true, "COM\xC2\xB9"},         {"Lpt\xB2", true, "Lpt\xC2\xB2"},
        {"com\xB3.tiles", true, "com\xC2\xB3.tiles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        // This skip ends the whole test and not just one case. The two UTF-8 cases stand first in
        // the table so that they have run by then; add new ones above the ANSI cases.
        if (c.ansi && ::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << ::GetACP() << ", not 1252";
        Scratch s;
        s.write("fix.spt", patch_for(kEntries, c.recorded));
        RunResult r = run_tool(s, {"fix.spt"});
        EXPECT_EQ(r.out, kBanner + "Unsafe file name in SPT file: " + c.shown + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
    }
}

// Gives each program a device or a file stream as input or output. A colon after the file name
// selects a stream within the file, and "::$DATA" is another name for its ordinary contents, so
// writing there would change tiles.grf or fix.spt themselves. In "Z:tiles.grf:extra" the drive's
// colon must not be taken for the stream's.
TEST(WindowsDevices, DevicesAndStreamsAreRefusedBeforeAnythingIsOpened) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {MENDRITE_EXE, {"-y", "fix.spt", "nul"}, kBanner + "nul is a device, not a file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "NUL"}, kBanner + "NUL is a device, not a file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "aux"}, kBanner + "aux is a device, not a file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "COM1.grf"}, kBanner + "COM1.grf is a device, not a file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "game\\con.grf"}, kBanner + "game\\con.grf is a device, not a file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "lpt\xC2\xB9"}, kBanner + "lpt\xC2\xB9 is a device, not a file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "tiles.grf:extra"}, kBanner + "Can't patch tiles.grf:extra: not a regular file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "tiles.grf::$DATA"}, kBanner + "Can't patch tiles.grf::$DATA: not a regular file\n"},
        {MENDRITE_EXE, {"-y", "fix.spt", "Z:tiles.grf:extra"}, kBanner + "Can't patch Z:tiles.grf:extra: not a regular file\n"},
        {MENDRITE_DIFF_EXE, {"-o", "COM1.spt", "tiles.grf", "new.grf"}, "COM1.spt is a device, not a file\n"},
        {MENDRITE_DIFF_EXE, {"-f", "-o", "nul", "tiles.grf", "new.grf"}, "nul is a device, not a file\n"},
        {MENDRITE_DIFF_EXE, {"-o", "fix.spt:extra", "tiles.grf", "new.grf"},
         "Refusing to replace fix.spt:extra: it is not a regular file\n"},
        {MENDRITE_DIFF_EXE, {"-f", "-o", "fix.spt::$DATA", "tiles.grf", "new.grf"},
         "Refusing to replace fix.spt::$DATA: it is not a regular file\n"},
        {MENDRITE_DIFF_EXE, {"tiles.grf", "aux"}, "aux is a device, not a file\n"},
        {MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "aux", "fix.spt"}, "aux is a device, not a file\n"},
        {MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "prn.exe", "fix.spt"}, "prn.exe is a device, not a file\n"},
        {MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "fix.exe:extra", "fix.spt"},
         "Refusing to replace fix.exe:extra: it is not a regular file\n"},
    };
    for (const auto& c : cases) {
        std::string label = c.program;
        for (const auto& arg : c.args) label += " " + arg;
        SCOPED_TRACE(label);
        Scratch s;
        // The folder exists, so that "game\\con.grf" is refused as a device and not because its
        // folder is missing.
        make_folder(s.path("game"));
        s.write("tiles.grf", kOldGrf);
        s.write("new.grf", kNewGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        RunOptions options;
        options.executable = c.program;
        RunResult r = run_tool(s, c.args, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
        EXPECT_EQ(s.read("fix.spt"), patch_for(kEntries, "tiles"));
        // A listing shows no streams, so the comparison of the two files and the exact message
        // stand beside it. It does show whether a file such as "COM1.spt" was created.
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "game", "new.grf", "tiles.grf"}));
    }
}

// Runs each program with /? and again with -h in the same place, and compares the two outputs. No
// usage text is copied here, so it may change freely. In the second case a patch stands before the
// option, and still nothing may be applied.
TEST(WindowsConsole, SlashQuestionMarkShowsTheUsageAsDashHDoes) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {MENDRITE_EXE, {"/?"}, 1},
        {MENDRITE_EXE, {"fix.spt", "/?"}, 1},
        {MENDRITE_DIFF_EXE, {"/?"}, 0},
        {MENDRITE_PACK_EXE, {"/?"}, 0},
#ifdef MENDRITE_SHOW_EXE
        {MENDRITE_SHOW_EXE, {"/?"}, 0},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        Scratch s;
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        s.write("tiles.grf", kOldGrf);
        RunOptions options;
        options.executable = c.program;
        std::vector<std::string> with_h = c.args;
        std::replace(with_h.begin(), with_h.end(), std::string("/?"), std::string("-h"));
        RunResult h = run_tool(s, with_h, options);
        RunResult r = run_tool(s, c.args, options);
        // Matches both "Usage" and "usage". It guards against two runs that agree because both
        // printed the same error.
        EXPECT_NE(h.out.find("sage"), std::string::npos) << h.out;
        EXPECT_EQ(r.out, h.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
    }
}

TEST(WindowsAttributes, TheNewFileKeepsTheOldFilesAttributes) {
    // The attributes that have to carry over to the new file. Others, such as
    // FILE_ATTRIBUTE_NORMAL, are masked out before each comparison, so a file with none of the
    // five compares as 0.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    struct Case {
        const char* label;
        DWORD attributes;
    };
    const Case cases[] = {
        {"hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"system", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {"hidden and system, not archived", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"not indexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE},
        {"not archived", FILE_ATTRIBUTE_NORMAL},
        {"hidden and read-only", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
        {"every one", kKept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        ASSERT_TRUE(::SetFileAttributesW(to_wide(s.path("tiles.grf")).c_str(), c.attributes));
        // What the file system keeps of them (Wine keeps no archive or indexing bits).
        const DWORD old = attributes_of(s.path("tiles.grf")) & kKept;
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
        EXPECT_EQ(tail_of(r.out), replacement("tiles.grf", "tiles.bak", "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        // The new file was created by the program and had to be given the attributes. The backup
        // is the old file under a new name and has them already, unless the replacement disturbed
        // them.
        EXPECT_EQ(attributes_of(s.path("tiles.grf")) & kKept, old);
        EXPECT_EQ(attributes_of(s.path("tiles.bak")) & kKept, old);

        // Beside the backup, the file made replaces its like again.
        s.write("later.spt", patch_for({{2, sample_sprite(41)}}, "tiles"));
        // The file now to be deleted is one the program made, perhaps hidden and read-only, so its
        // own result must not stand in the way of the next patch.
        RunResult again = run_tool(s, {"later.spt", "tiles.grf"});
        EXPECT_EQ(again.status, 1) << again.out;
        EXPECT_EQ(attributes_of(s.path("tiles.grf")) & kKept, old);
        EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
    }
}

// The cases share one scratch folder, because the part after the loop replaces the made.spt of the
// first case and the last listing covers the outputs of all.
TEST(WindowsAttributes, OutputsAreHiddenOnlyUntilTheyAreInPlace) {
    Scratch s;
    s.write("tiles.grf", kOldGrf);
    s.write("new.grf", kNewGrf);
    s.write("fix.spt", patch_for(kEntries, "tiles"));
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::string output;
    };
    std::vector<Case> cases = {
        {"a patch", MENDRITE_DIFF_EXE, {"-o", "made.spt", "tiles.grf", "new.grf"}, "made.spt"},
        {"a self-contained patch", MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "made.exe", "fix.spt"}, "made.exe"},
#ifdef MENDRITE_SHOW_EXE
        {"a page", MENDRITE_SHOW_EXE, {"-o", "view", "fix.spt"}, "view/index.html"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunOptions options;
        options.executable = c.program;
        RunResult r = run_tool(s, c.args, options);
        EXPECT_EQ(r.status, 0) << r.out;
        // A failed attribute query has all bits set and would not give 0, so this also proves that
        // the output exists under its final name.
        EXPECT_EQ(attributes_of(s.path(c.output)) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
    }
    // A hidden patch replaced stays hidden, as every file replaced keeps its attributes.
    ASSERT_TRUE(::SetFileAttributesW(to_wide(s.path("made.spt")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    RunOptions diff;
    diff.executable = MENDRITE_DIFF_EXE;
    RunResult again = run_tool(s, {"-f", "-o", "made.spt", "tiles.grf", "new.grf"}, diff);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(attributes_of(s.path("made.spt")) & FILE_ATTRIBUTE_HIDDEN, 0u);
    std::vector<std::string> expected{"fix.spt", "made.exe", "made.spt", "new.grf", "tiles.grf"};
#ifdef MENDRITE_SHOW_EXE
    expected.push_back("view");
#endif
    EXPECT_EQ(s.list(), expected);
}

// A console shows what reaches it as it arrives; Wine's joins split characters, so the
// buffering itself is checked: on a character device, as a console is, nothing of a
// line goes out before the program flushes it.
TEST(WindowsConsole, OutputToACharacterDeviceWaitsForTheFlush) {
    // The statement runs in a child process, so sending its standard output to NUL does not affect
    // the test program. The string is two Cyrillic letters of two bytes each: all 4 bytes must be
    // in the buffer before the flush and none after it. The child ends with 0 if both hold, with 1
    // if not, and with 3 if NUL could not be opened.
    EXPECT_EXIT(
        {
            if (!std::freopen("NUL", "w", stdout)) std::exit(3);
            set_up_console();
            std::fputs("\xD1\x82\xD0\xB0", stdout);
            const bool held = stdout->_ptr - stdout->_base == 4;
            std::fflush(stdout);
            const bool flushed = stdout->_ptr == stdout->_base;
            std::_Exit(held && flushed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A console window made for one program closes when that program ends, taking its messages with
// it, so the program waits for Enter there. In a console it shares with others, or without one,
// waiting would hang a script. The table goes through the programs in the three settings, with
// successes, failures and usage texts.
TEST(WindowsConsole, AConsoleOfItsOwnWaitsForEnterBeforeItCloses) {
    const std::string prompt = "Press Enter to close this window.";
    enum class Console { own, shared, none };
    struct Case {
        const char* label;
        Console console;
        bool self_contained;
        std::vector<std::string> args;
        std::string last;  // the end of the output, before any prompt
        int status;
        bool prompted;
        // The rows that give no program run mendrite, or the self-contained patch made from it.
        std::string program = MENDRITE_EXE;
    };
    const std::string diff_usage =
        "usage: mendrite-diff [-f] [-n NAME] [-o PATCH.spt] [-p PALETTE] [--nearest] OLD.grf NEW [OLD.grf NEW ...]\n";
    const Case cases[] = {
        {"own console, patched", Console::own, true, {}, "All done!\n", 1, true},
        {"own console, failed", Console::own, true, {"-y", "missing.grf"},
         "Can't open missing.grf: " + system_text(ERROR_FILE_NOT_FOUND) + "\n", 2, true},
        {"own console, listed", Console::own, true, {"-l"}, "Sprites in file: 1\n", 1, true},
        {"own console, the usage", Console::own, false, {"-h"}, "original of every GRF file it changes.\n", 1, true},
        {"own console, patch dropped on mendrite", Console::own, false, {"fix.spt"}, "All done!\n", 1, true},
        {"shared console", Console::shared, true, {}, "All done!\n", 1, false},
        {"no console", Console::none, true, {}, "All done!\n", 1, false},
        // The other programs, opened from a file manager or with a file dropped on them.
        {"mendrite-diff opened", Console::own, false, {}, diff_usage, 2, true, MENDRITE_DIFF_EXE},
        {"a GRF file dropped on mendrite-diff", Console::own, false, {"tiles.grf"}, diff_usage, 2, true,
         MENDRITE_DIFF_EXE},
        {"a failed mendrite-diff", Console::own, false, {"tiles.grf", "missing.grf"},
         "Can't open missing.grf: " + system_text(ERROR_FILE_NOT_FOUND) + "\n", 2, true, MENDRITE_DIFF_EXE},
        {"mendrite-pack opened", Console::own, false, {},
         "usage: mendrite-pack [-f] [-e EXECUTABLE] [-o OUTPUT] PATCH.spt\n", 2, true, MENDRITE_PACK_EXE},
        {"a patch dropped on mendrite-pack", Console::own, false, {"fix.spt"}, "Sprites in file: 1\nWrote fix.exe", 0,
         true, MENDRITE_PACK_EXE},
        {"mendrite-diff in a shared console", Console::shared, false, {}, diff_usage, 2, false, MENDRITE_DIFF_EXE},
        {"mendrite-pack without a console", Console::none, false, {},
         "usage: mendrite-pack [-f] [-e EXECUTABLE] [-o OUTPUT] PATCH.spt\n", 2, false, MENDRITE_PACK_EXE},
#ifdef MENDRITE_SHOW_EXE
        {"mendrite-show opened", Console::own, false, {},
         "usage: mendrite-show [-o DIR] [-p PALETTE] PATCH [GRF ...]\n"
         "       mendrite-show [-o DIR] [-p PALETTE] GRF-FILE\n",
         2, true, MENDRITE_SHOW_EXE},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        std::string exe = c.program;
        if (c.self_contained) {
            Bytes image = read_file(MENDRITE_EXE);
            MarkerStart start = marker_start_for(static_cast<int64_t>(image.size()));
            s.write("fix.exe", self_contained(image, patch_for(kEntries, "tiles"), start.a, start.b));
            exe = s.path("fix.exe");
        }
        RunOptions options;
        options.executable = WINDOWS_HELPER_EXE;
        std::vector<std::string> args;
        switch (c.console) {
        case Console::own: args = {"launch", "ioe", "own", exe}; break;
        // Two helpers in a row: the outer one makes a new console and the inner one starts the
        // program in it. The inner helper is still attached to that console, so the program is not
        // alone there and must not wait.
        case Console::shared: args = {"launch", "ioe", "own", WINDOWS_HELPER_EXE, "launch", "ioe", "shared", exe}; break;
        case Console::none: args = {"launch", "ioe", "none", exe}; break;
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_tool(s, args, options);
        // A copy, because one case is shortened before the comparison. The text "Wrote fix.exe" is
        // 13 characters long; what follows it up to and with the line feed is cut, so that a
        // prompt after that line ends up right behind the name, as `last` expects.
        std::string out = r.out;
        // What follows the name of the self-contained patch written.
        if (const size_t wrote = out.find("Wrote fix.exe"); wrote != std::string::npos && c.status == 0)
            out.erase(wrote + 13, out.find('\n', wrote) + 1 - (wrote + 13));
        const std::string end = c.last + (c.prompted ? prompt : "");
        ASSERT_GE(out.size(), end.size()) << r.out;
        EXPECT_EQ(out.substr(out.size() - end.size()), end);
        // The first place where the prompt is found must be the very end of the output. That also
        // means it was printed once. Where none is expected the search must find nothing.
        EXPECT_EQ(r.out.find(prompt), c.prompted ? r.out.size() - prompt.size() : std::string::npos);
        EXPECT_EQ(r.status, c.status);
    }

    // It waits for the line.
    Scratch s;
    s.write("tiles.grf", kOldGrf);
    Bytes image = read_file(MENDRITE_EXE);
    MarkerStart start = marker_start_for(static_cast<int64_t>(image.size()));
    s.write("fix.exe", self_contained(image, patch_for(kEntries, "tiles"), start.a, start.b));
    RunOptions options;
    options.executable = WINDOWS_HELPER_EXE;
    // The runs above show that the prompt is printed, not that it holds the window. This one has
    // an input pipe that the test keeps open and empty, so the program has nothing to read until
    // the test sends a line.
    options.input_pipe = true;
    Running running = start_tool(s, {"launch", "ioe", "own", s.path("fix.exe")}, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto output = [&] { return str(read_file(s.io + "/stdout")); };
    while (output().find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Half a second after the prompt appeared the process must still be running, so a timeout is
    // the good result. After the line end is written it has 20 seconds to finish.
    EXPECT_EQ(::WaitForSingleObject(static_cast<HANDLE>(running.process), 500), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(static_cast<HANDLE>(running.input), "\r\n", 2, &written, nullptr));
    EXPECT_EQ(::WaitForSingleObject(static_cast<HANDLE>(running.process), 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    RunResult r = wait_tool(s, running);
    EXPECT_EQ(tail_of(r.out), replacement("tiles.grf", "tiles.bak", "mendrite.tmp") + prompt);
    EXPECT_EQ(r.status, 1);
}

// The names in a folder that are an output not yet in place.
std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(native_path(folder))) {
        const std::string name = utf8_of(entry.path().filename());
        if (name.rfind(".mendrite-", 0) == 0) found.push_back(name);
    }
    return found;
}

// Ctrl-C while an output is written: the helper stops the run's main thread once the
// output's temporary file is there, so that the clean-up meets it half written whatever
// the speed. Wine delivers Ctrl-C alone of the console's events (neither Ctrl-Break nor
// the console's closing), which all take the same handler.
TEST(WindowsInterrupts, CtrlCRemovesEveryOutputNotInPlaceAndEndsWithStatusTwo) {
    // Forty thousand records, each of them replaced by the patch, make the outputs large enough to
    // be caught while they are written. The second argument makes the new records differ from the
    // old ones.
    const std::vector<Bytes> old_records = sample_records(40000, 0);
    const std::vector<Bytes> new_records = sample_records(40000, 7);
    std::vector<Entry> many;
    for (unsigned i = 0; i < new_records.size(); ++i) many.push_back({i, new_records[i]});
    const Bytes big_patch = patch_for(many, "tiles");
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        // The helper waits for a file that fits this pattern, so it also picks the moment:
        // mendrite.tmp stops the run during the merge, while ".mendrite-*" in the copying case
        // stops it at the backup, when the merge is over.
        std::string pattern;           // the temporary file the interrupt waits for
        std::string out;               // what the run printed before it
        // A run that prints in steps can end with part of its text still unwritten. For such a
        // case a shorter output passes if it agrees with the beginning of `out`; the others must
        // match in full.
        bool goes_on;                  // the run prints as it goes: `out` is how it begins
        std::vector<std::string> files;  // the folder after it
    };
    const std::string listing = "Generated from: tiles.grf\nSprites in file: 0-39999\n";
    const std::vector<Case> cases = {
        {"mendrite-diff", MENDRITE_DIFF_EXE, {"-f", "-o", "made.spt", "old.grf", "new.grf"}, ".mendrite-*", "", false,
         {"big.spt", "made.spt", "new.grf", "old.grf"}},
        {"mendrite-pack", MENDRITE_PACK_EXE, {"-f", "-e", MENDRITE_EXE, "-o", "made.spt", "big.spt"}, ".mendrite-*",
         listing, false, {"big.spt", "made.spt", "new.grf", "old.grf"}},
        // The GRF file is not an output of the list, nor the file merged into: a run
        // interrupted while it merges leaves them, as a failed one does.
        {"mendrite", MENDRITE_EXE, {"-y", "big.spt", "old.grf"}, "mendrite.tmp",
         kBanner + "Warning, this SPT file was generated from tiles.GRF.\n", true,
         {"big.spt", "made.spt", "mendrite.tmp", "new.grf", "old.grf"}},
        // The copy that stands in for the backup where no link can be made.
        {"a backup copy", MENDRITE_WITHOUT_LINKS_EXE, {"-y", "big.spt", "old.grf"}, ".mendrite-*",
         kBanner + "Warning, this SPT file was generated from tiles.GRF.\n"
                   "Are you sure you want to apply it to old.grf? [Y/N] Y\nWriting temporary file mendrite.tmp\n",
         true, {"big.spt", "made.spt", "mendrite.tmp", "new.grf", "old.grf"}},
#ifdef MENDRITE_SHOW_EXE
        {"mendrite-show", MENDRITE_SHOW_EXE, {"-o", "view", "big.spt"}, "view\\.mendrite-*", "", true,
         {"big.spt", "made.spt", "new.grf", "old.grf", "view"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("old.grf", grf_file(old_records));
        s.write("new.grf", grf_file(new_records));
        s.write("big.spt", big_patch);
        s.write("made.spt", bytes_of("an earlier output"));
        RunOptions options;
        options.executable = WINDOWS_HELPER_EXE;
        // The outer helper gives the run a console of its own. Ctrl-C goes to the programs
        // attached to one console, so it does not reach the test program or whatever started it.
        std::vector<std::string> args{"launch", "ioe", "own", WINDOWS_HELPER_EXE, "interrupt", c.pattern, c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_tool(s, args, options);
        EXPECT_EQ(r.status, 2) << r.err;
        // The file merged into is no temporary output, and as visible as the GRF file.
        EXPECT_EQ(r.err, c.pattern == "mendrite.tmp" ? "mendrite.tmp is not hidden\r\n" : "");
        // A run that prints as it goes may have had less of it out when it ended.
        const size_t known = c.goes_on ? std::min(r.out.size(), c.out.size()) : c.out.size();
        // With 30 characters printed and 80 expected, the first 30 of each are compared. When more
        // came out than `out` holds, the surplus is ignored for a run that goes on printing.
        EXPECT_EQ(c.goes_on ? r.out.substr(0, known) : r.out, c.out.substr(0, known));
        EXPECT_EQ(s.list(), c.files);
        // The backup is copied once the merge is done.
        if (c.label == std::string("a backup copy")) {
            EXPECT_EQ(s.read("mendrite.tmp"), expected_merge(old_records, many));
        }
        // The -f runs were about to replace this file. It has to keep its earlier contents, which
        // shows that an output is written under a temporary name and moved into place when
        // complete.
        EXPECT_EQ(str(s.read("made.spt")), "an earlier output");
        EXPECT_EQ(s.read("old.grf"), grf_file(old_records));
        if (s.exists("view")) {
            EXPECT_EQ(temporaries_in(s.path("view")), std::vector<std::string>{});
        }
    }
}

// The file index of the file at `path`: two names of one file share it.
uint64_t file_index(const std::string& path) {
    // Asks for the attributes alone and shares everything, so it does not get in the way of a
    // program that has the file open.
    HANDLE handle = ::CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    // Joins the two halves into one number: high 1 and low 2 give 0x100000002. A file that cannot
    // be opened gives 0, and two such files would look alike, so make sure that both exist before
    // comparing.
    return known ? (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

// FAT and exFAT volumes have no hard links and Wine mounts none: a mendrite built so
// that its link step fails as it fails there stands in for one.
TEST(WindowsNoLinks, TheFirstBackupIsACopyAndTheGrfPathKeepsAWholeFile) {
    struct Case {
        const char* label;
        DWORD attributes;  // of the old file
    };
    const Case cases[] = {
        {"a plain file", FILE_ATTRIBUTE_ARCHIVE},
        {"a hidden, read-only file", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {"a system file", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
    };
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    RunOptions without_links;
    without_links.executable = MENDRITE_WITHOUT_LINKS_EXE;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for(kEntries, "tiles"));
        ASSERT_TRUE(::SetFileAttributesW(to_wide(s.path("tiles.grf")).c_str(), c.attributes));
        const DWORD old = attributes_of(s.path("tiles.grf")) & kKept;
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, without_links);
        EXPECT_EQ(tail_of(r.out), replacement("tiles.grf", "tiles.bak", "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
        EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
        // The backup and the patched file must be two files. Were they one, the next change to the
        // GRF file would change its backup as well.
        EXPECT_NE(file_index(s.path("tiles.bak")), file_index(s.path("tiles.grf")));
        EXPECT_EQ(attributes_of(s.path("tiles.bak")) & kKept, old);
        EXPECT_EQ(attributes_of(s.path("tiles.grf")) & kKept, old);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.bak", "tiles.grf"}));

        s.write("later.spt", patch_for({{2, sample_sprite(41)}}, "tiles"));
        RunResult again = run_tool(s, {"later.spt", "tiles.grf"}, without_links);
        EXPECT_EQ(tail_of(again.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
    }

    // The new file held by a scanner: the copy made is taken back, the folder is as before.
    Scratch s;
    s.write("tiles.grf", kOldGrf);
    // The run waits on its pipe, so the scanner can open mendrite.tmp before the replacement. By
    // the time the renaming fails the copy for the backup has been made, and the listing at the
    // end shows that it was removed again.
    HeldRun run(s, patch_for(kEntries, "tiles"), "tiles.grf", MENDRITE_WITHOUT_LINKS_EXE);
    Held scanner(s.path("mendrite.tmp"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(scanner.open());
    RunResult r = run.finish();
    EXPECT_EQ(tail_of(r.out), "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\n"
                              "Error while renaming: " + system_text(ERROR_SHARING_VIOLATION) + "\n");
    EXPECT_EQ(r.status, 2);
    scanner.close();
    EXPECT_EQ(s.read("tiles.grf"), kOldGrf);
    EXPECT_EQ(s.read("mendrite.tmp"), kNewGrf);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"mendrite.tmp", "tiles.grf"}));
}

}  // namespace

// The modder's loop with the names Windows users give their folders: every sprite out
// as pictures into a folder named outside the ANSI code page, one picture edited, the
// folder made into a patch, applied, and the sprite shown again.
#ifdef MENDRITE_SHOW_EXE
#include "pictures.h"

namespace {

// Like `run_tool`, but with the program as a parameter, since this test goes through mendrite-show
// and mendrite-diff in turn.
RunResult run_program(const Scratch& s, const char* executable, const std::vector<std::string>& args) {
    RunOptions options;
    options.executable = executable;
    return run_tool(s, args, options);
}

const Bytes kPseudo{0x00, 0x08, 0x01, 0x00, 0x00, 0x00};
// The index in this list is the sprite number and also the number in the exported file name, so
// index 1 becomes 00001.png. The first is no picture and comes out as 00000.bin with its bytes
// unchanged. Sprites 2 and 3 show the same tree but are kept in different ways, so a change to one
// must not reach the other.
const std::vector<Bytes> kLoopSprites{
    pseudo_sprite(kPseudo),
    picture_sprite(house_picture(), Keeping::chunks, -8, -11),
    picture_sprite(tree_picture(), Keeping::raw_rows, -8, -8),
    picture_sprite(tree_picture(), Keeping::chunk_rows, -8, -8),
};

TEST(WindowsLoop, PicturesOutAndBackThroughFoldersOfAnyName) {
    struct Case {
        const char* label;
        std::string pictures;  // the folder as typed to mendrite-diff, after mendrite-show -o "картинки 画像"
        // A folder typed without a separator gets a backslash before the picture's name. One that
        // was typed with slashes gets a slash, so the message shows one kind of separator.
        std::string named;     // how mendrite-diff names a picture in it
    };
    const Case cases[] = {
        {"the name alone", "картинки 画像", "картинки 画像\\"},
        {"a backslash after it", "картинки 画像\\", "картинки 画像\\"},
        {"a full path with slashes", "@/картинки 画像", "@/картинки 画像/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        std::string pictures = c.pictures;
        std::string named = c.named;
        // Both strings have the same "@" at the front and must get the same scratch folder, or the
        // expected message would not fit the argument.
        if (pictures[0] == '@') pictures.replace(0, 1, s.dir), named.replace(0, 1, s.dir);
        make_folder(s.path("ゲーム"));
        s.write("ゲーム/тайлы.grf", grf_file(kLoopSprites));

        RunResult shown = run_program(s, MENDRITE_SHOW_EXE, {"-o", "картинки 画像", "ゲーム/тайлы.grf"});
        ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
        EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')), "sprite kind        size      offsets       bytes");
        EXPECT_EQ(s.read("картинки 画像/00000.bin"), kPseudo);
        for (const char* name : {"00001.png", "00002.png", "00003.png", "index.html"})
            EXPECT_TRUE(s.exists("картинки 画像/" + std::string(name))) << name;

        // Nothing has been edited yet, so the patch must be empty. This shows that exporting and
        // reading back loses nothing, whichever way a sprite is kept, and that later differences
        // come from the edit alone.
        RunResult same = run_program(s, MENDRITE_DIFF_EXE, {"-o", "same.spt", "ゲーム/тайлы.grf", pictures});
        EXPECT_EQ(same.out, "ゲーム/тайлы.grf and " + pictures +
                                " hold the same sprites: their section lists none.\n"
                                "Generated from: тайлы.grf\nSprites in file: No sprites.\nWrote same.spt\n");
        EXPECT_EQ(same.status, 0);

        // The house over the tree kept row by row: a new size and new offsets.
        s.write("картинки 画像/00002.png", s.read("картинки 画像/00001.png"));
        make_folder(s.path("下载"));
        RunResult made = run_program(s, MENDRITE_DIFF_EXE, {"-o", "下载/патч.spt", "ゲーム/тайлы.grf", pictures});
        EXPECT_EQ(made.out, "Generated from: тайлы.grf\nSprites in file: 2\nWrote 下载/патч.spt\n");
        ASSERT_EQ(made.status, 0) << made.err;
        RunResult applied = run_tool(s, {"下载/патч.spt", "ゲーム/тайлы.grf"});
        EXPECT_EQ(tail_of(applied.out), replacement("ゲーム/тайлы.grf", "ゲーム/тайлы.bak", "ゲーム/mendrite.tmp"));
        EXPECT_EQ(applied.status, 1);
        RunResult again = run_program(s, MENDRITE_SHOW_EXE, {"-o", "снова", "ゲーム/тайлы.grf"});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        // The picture compared is the house that was put in place of the tree. Sprite 3 must still
        // give the picture it gave before the patch.
        EXPECT_EQ(s.read("снова/00002.png"), s.read("картинки 画像/00001.png"));
        EXPECT_EQ(s.read("снова/00003.png"), s.read("картинки 画像/00003.png"));

        // A picture past the last sprite is named as the folder was typed; nothing is written.
        s.write("картинки 画像/00042.png", s.read("картинки 画像/00001.png"));
        // The backup holds the four original sprites, numbered 0 to 3, so 42 has no counterpart.
        // The folder is spelled as typed in the message, and the output file must not have been
        // started.
        RunResult past = run_program(s, MENDRITE_DIFF_EXE, {"-o", "下载/past.spt", "ゲーム/тайлы.bak", pictures});
        EXPECT_EQ(past.out, named + "00042.png: ゲーム/тайлы.bak has no sprite 42.\n");
        EXPECT_EQ(past.status, 2);
        EXPECT_FALSE(s.exists("下载/past.spt"));
    }
}

}  // namespace
#endif

// ---- mendrite-show's output folder, as the other programs take their paths ----
#ifdef MENDRITE_SHOW_EXE
namespace {

// A 2x2 picture kept raw, of a section whose recorded name names no file here.
const Bytes kShowPatch =
    spt_file({spt_section(name_field("view"), {{0, Bytes{12, 0, 0x03, 2, 2, 0, 0, 0, 0, 0, 1, 2, 3, 4}}})});
// What `names_below` finds for that patch: a folder made of the section's number and its recorded
// name, the picture of sprite 0 in it, and the page.
const std::vector<std::string> kShown{"1-view", "1-view/00000.png", "index.html"};

// Runs mendrite-show in the scratch folder; relative output paths therefore start there.
RunResult run_show_at(const Scratch& s, const std::vector<std::string>& args) {
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    return run_tool(s, args, options);
}

}  // namespace

// Each row gives an output folder as typed and the place where its files must then be. Missing
// parents such as "new/deeper" have to be made on the way, and a drive letter without a separator
// means that drive's current folder and not its root by rule.
TEST(WindowsShowPaths, TheOutputFolderTakesEveryFormOfPath) {
    // One case writes outside the scratch folder, at the root of C, and the process id keeps that
    // folder apart from those of other test programs running at the same time.
    const std::string elsewhere = "mendrite-show-" + std::to_string(::GetCurrentProcessId());
    struct Case {
        std::string typed;  // "@" stands for the scratch folder
        std::string made;   // where the folder is then; relative to the scratch folder
    };
    const Case cases[] = {
        {"\\\\?\\@\\out", "out"},
        {"\\\\?\\@\\new\\deeper\\out", "new/deeper/out"},
        {"Z:out", "out"},  // the current folder of drive Z, where the run starts
        {"@/a/b\\out", "a/b/out"},
        {"C:" + elsewhere, "C:\\" + elsewhere},  // another drive's current folder: its root
    };
    for (const auto& c : cases) {
        Scratch s;
        std::string typed = c.typed;
        if (size_t at = typed.find('@'); at != std::string::npos) typed.replace(at, 1, backslashed(s.dir));
        SCOPED_TRACE(typed);
        s.write("fix.spt", kShowPatch);
        const RunResult r = run_show_at(s, {"-o", typed, "fix.spt"});
        // The 14 is the length of the sprite's record in the patch, ten bytes followed by the four
        // of the 2x2 picture.
        EXPECT_EQ(r.out, "Generated from: view.grf\nSprites in file: 0\nsprite kind        size      offsets       bytes\n"
                         "0      raw         2x2       0,0              14\n");
        EXPECT_EQ(r.status, 0);
        const bool elsewhere_drive = c.made.rfind("C:", 0) == 0;
        EXPECT_EQ(names_below(elsewhere_drive ? c.made : s.path(c.made)), kShown);
        // The scratch folder's own clean-up does not reach this one. The checks before it do not
        // leave the test when they fail, so the folder is removed in that case too.
        if (elsewhere_drive) fs::remove_all(native_path(c.made));
    }
}

// The output is a folder here, but its name is checked as the other programs check a file.
// "Z:view::$DATA" has a drive and a stream at once. The listing shows that no folder was begun.
TEST(WindowsShowPaths, DevicesAndStreamsAreRefusedAsTheOtherProgramsRefuseThem) {
    const struct {
        const char* typed;
        std::string out;
    } cases[] = {
        {"nul", "nul is a device, not a file\n"},
        {"con", "con is a device, not a file\n"},
        {"COM1", "COM1 is a device, not a file\n"},
        {"game\\aux.view", "game\\aux.view is a device, not a file\n"},
        {"view:s", "Refusing to replace view:s: it is not a regular file\n"},
        {"Z:view::$DATA", "Refusing to replace Z:view::$DATA: it is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Scratch s;
        s.write("fix.spt", kShowPatch);
        const RunResult r = run_show_at(s, {"-o", c.typed, "fix.spt"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
    }
}

TEST(WindowsShowPaths, AnErrorReadsAsTheSystemSaysIt) {
    Scratch s;
    s.write("fix.spt", kShowPatch);
    const std::string listing = "Generated from: view.grf\nSprites in file: 0\n";
    // The patch can be read and is listed, and the GRF file after it is missing. The error comes
    // when output has already been printed but must come before the folder is made.
    RunResult missing = run_show_at(s, {"-o", "out", "fix.spt", "none.grf"});
    EXPECT_EQ(missing.out, listing + "Can't open none.grf: " + system_text(ERROR_FILE_NOT_FOUND) + "\n");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});  // no folder left by a failed run

    ASSERT_EQ(run_show_at(s, {"-o", "out", "fix.spt"}).status, 0);
    // A first run has filled the folder, and now a reader has its page open without sharing
    // deletion. The second run then fails when it tries to put the new page in place.
    Holder reader(s, "r", s.path("out/index.html"));
    const RunResult held = run_show_at(s, {"-o", "out", "fix.spt"});
    // Skips the listing and compares from the word "Error" to the end, so nothing may follow the
    // message. The page's path is printed with a backslash although the folder was typed without
    // any separator.
    EXPECT_EQ(held.out.substr(held.out.find("Error")),
              "Error while writing out\\index.html: " + system_text(ERROR_SHARING_VIOLATION) + "\n");
    EXPECT_EQ(held.status, 2);
    reader.let_go();
    EXPECT_EQ(names_below(s.path("out")), kShown);  // no hidden file left
}

// A recorded name in the ANSI code page names the folder as the system reads the name.
TEST(WindowsShowPaths, ARecordedNameInTheAnsiCodePageNamesItsFolder) {
    // Unlike the tests that skip unless the code page is 1252, this one runs under any: the
    // expected name comes from `as_system_reads`, which gives what the present system makes of the
    // byte E9.
    Scratch s;
    s.write("fix.spt",
            spt_file({spt_section(name_field("caf\xE9"), {{0, Bytes{12, 0, 0x03, 2, 2, 0, 0, 0, 0, 0, 1, 2, 3, 4}}})}));
    const RunResult r = run_show_at(s, {"-o", "out", "fix.spt"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string folder = "1-" + as_system_reads("caf\xE9");
    EXPECT_EQ(names_below(s.path("out")),
              (std::vector<std::string>{folder, folder + "/00000.png", "index.html"}));
    // The page's heading is UTF-8 text, so the decoded name must stand there too and not the
    // recorded byte. Folder and heading are compared with the same decoded string.
    EXPECT_NE(str(s.read("out/index.html")).find("<h2 id=\"k1\">Section 1: " + as_system_reads("caf\xE9") + "</h2>"),
              std::string::npos);
}
#endif
