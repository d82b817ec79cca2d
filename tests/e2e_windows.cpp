// The Windows build under the rules of its own system: both separators, device
// prefixes and long paths, names outside the ANSI code page, device names, case
// variants of one file, read-only files and files held open by other programs.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "app/self_contained.h"
#include "harness.h"
#include "sprite/files.h"

namespace {

namespace fs = std::filesystem;

const std::vector<Bytes> kOld{sample_sprite(1), sample_sprite(2), sample_sprite(3)};
const std::vector<Entry> kEntries{{1, sample_sprite(40)}};
const Bytes kOldGrf = grf_file(kOld);
const Bytes kNewGrf = expected_merge(kOld, kEntries);

Bytes patch_for(const std::string& name, const std::vector<Entry>& entries = kEntries) {
    return spt_file({spt_section(name_field(name), entries)});
}

// The messages of a replacement, after the progress line.
std::string tail_of(const std::string& out) {
    size_t done = out.find("\nDone\n");
    return done == std::string::npos ? out : out.substr(done);
}

std::string replacement(const std::string& grf, const std::string& backup, const std::string& temp) {
    return "\nDone\nRenaming " + grf + " to " + backup + "\nRenaming " + temp + " to " + grf + "\nAll done!\n";
}

std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void make_folder(const std::string& path) { fs::create_directories(native_path(path)); }

DWORD attributes_of(const std::string& path) { return ::GetFileAttributesW(to_wide(path).c_str()); }
bool is_read_only(const std::string& path) { return (attributes_of(path) & FILE_ATTRIBUTE_READONLY) != 0; }
void set_read_only(const std::string& path, bool read_only) {
    ASSERT_TRUE(::SetFileAttributesW(to_wide(path).c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL))
        << path;
}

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
        {"Z:game.v2\\", "tiles"},  // the current folder of drive Z, where the run starts
    };
    for (const auto& c : cases) {
        Scratch s;
        std::string folder = c.folder;
        if (size_t at = folder.find('@'); at != std::string::npos)
            folder.replace(at, 1, folder.find('\\') == std::string::npos ? s.dir : backslashed(s.dir));
        const std::string grf = folder + c.file;
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
        SCOPED_TRACE(grf);
        make_folder(s.path("game.v2"));
        s.write("game.v2/" + std::string(c.file), kOldGrf);
        s.write("game.bak", bytes_of("not a backup of anything"));
        s.write("fix.spt", patch_for("tiles"));
        RunResult r = run_tool(s, {"fix.spt", grf});
        EXPECT_EQ(r.out.substr(0, r.out.find('\r')), kBanner + "Writing temporary file " + folder + "mendrite.tmp\n");
        EXPECT_EQ(tail_of(r.out), replacement(grf, folder + stem + ".bak", folder + "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("game.v2/" + std::string(c.file)), kNewGrf);
        EXPECT_EQ(s.read("game.v2/" + stem + ".bak"), kOldGrf);
        EXPECT_EQ(str(s.read("game.bak")), "not a backup of anything");
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "game.bak", "game.v2"}));
    }
}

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
        s.write("fix.spt", patch_for("tiles"));
        std::string folder = backslashed(chain) + "\\";
        if (c.absolute) folder = backslashed(s.dir) + "\\" + folder;
        if (c.prefixed) folder = "\\\\?\\" + folder;
        ASSERT_GT(folder.size() + 9, size_t{MAX_PATH});
        RunResult r = run_tool(s, {"fix.spt", folder + "tiles.grf"});
        EXPECT_EQ(tail_of(r.out), replacement(folder + "tiles.grf", folder + "tiles.bak", folder + "mendrite.tmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(where + "\\tiles.grf"), kNewGrf);
        EXPECT_EQ(read_file(where + "\\tiles.bak"), kOldGrf);
        EXPECT_FALSE(file_exists(where + "\\mendrite.tmp"));
    }
}

TEST(WindowsNames, NamesOutsideTheAnsiCodePageWork) {
    struct Case {
        const char* label;
        std::string folder;  // with its separator
        std::string patch;
        std::string recorded;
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
        s.write(c.patch, patch_for(c.recorded));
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
    Scratch s;
    s.write("патч.spt", patch_for("тайлы"));
    RunResult missing = run_tool(s, {"-y", "патч.spt", "нет.grf"});
    EXPECT_EQ(missing.out, kBanner +
                               "Warning, this SPT file was generated from тайлы.GRF.\n"
                               "Are you sure you want to apply it to нет.grf? [Y/N] Y\n"
                               "Can't open нет.grf: No such file or directory\n");
    EXPECT_EQ(missing.status, 2);
}

#ifdef MENDRITE_PACK_EXE
TEST(WindowsNames, SelfContainedPatchesWithAnyNameRunFromAnyFolder) {
    Scratch s;
    make_folder(s.path("下载"));
    s.write("下载/патч.spt", patch_for("тайлы"));
    s.write("тайлы.grf", kOldGrf);
    RunOptions pack;
    pack.executable = MENDRITE_PACK_EXE;
    RunResult packed = run_tool(s, {"-e", MENDRITE_EXE, "下载/патч.spt"}, pack);
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_NE(packed.out.find("Wrote 下载/патч.exe: "), std::string::npos) << packed.out;
    Bytes exe = read_file(MENDRITE_EXE);
    MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
    EXPECT_EQ(s.read("下载/патч.exe"), self_contained(exe, patch_for("тайлы"), start.a, start.b));

    RunOptions self;
    self.executable = s.path("下载/патч.exe");
    RunResult listed = run_tool(s, {"-l"}, self);
    EXPECT_EQ(listed.out, kBanner + "Generated from: тайлы.grf\nSprites in file: 1\n");
    RunResult r = run_tool(s, {}, self);
    EXPECT_EQ(tail_of(r.out), replacement("тайлы.grf", "тайлы.bak", "mendrite.tmp"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("тайлы.grf"), kNewGrf);
}

TEST(WindowsPack, WithoutAnExecutableItTakesTheMendriteBesideItself) {
    for (const std::string folder : {"bin", "программы"}) {
        SCOPED_TRACE(folder);
        Scratch s;
        make_folder(s.path(folder));
        s.write(folder + "/mendrite-pack.exe", read_file(MENDRITE_PACK_EXE));
        s.write(folder + "/mendrite.exe", read_file(MENDRITE_EXE));
        s.write("fix.spt", patch_for("tiles"));
        RunOptions pack;
        pack.executable = s.path(folder + "/mendrite-pack.exe");
        RunResult r = run_tool(s, {"fix.spt"}, pack);
        EXPECT_EQ(r.status, 0) << r.out;
        Bytes exe = read_file(MENDRITE_EXE);
        MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
        EXPECT_EQ(s.read("fix.exe"), self_contained(exe, patch_for("tiles"), start.a, start.b));

        // The program's own path comes from the system, with backslashes.
        ASSERT_TRUE(::DeleteFileW(to_wide(s.path(folder + "/mendrite.exe")).c_str()));
        RunResult without = run_tool(s, {"-o", "other.exe", "fix.spt"}, pack);
        const std::string expected = "\\" + folder + "\\mendrite.exe: No such file or directory\n";
        ASSERT_GE(without.out.size(), expected.size()) << without.out;
        EXPECT_EQ(without.out.substr(without.out.size() - expected.size()), expected);
        EXPECT_EQ(without.out.substr(0, 11), "Can't open ");
        EXPECT_EQ(without.status, 2);
    }
}
#endif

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
    EXPECT_EQ(p.status, 2);
    ASSERT_GE(p.err.size(), 5u) << p.err;
    EXPECT_EQ(p.err.substr(p.err.size() - 5), "-- q\n");
    EXPECT_EQ(p.err.find('\r'), std::string::npos);
#endif
}

TEST(WindowsDevices, RecordedDeviceNamesAreRefusedWithoutAGrfArgument) {
    for (const char* name : {"con", "NUL", "Prn", "aux.tar", "com1", "COM9", "lpt1", "LpT9", "nul.tiles", "con "}) {
        SCOPED_TRACE(name);
        Scratch s;
        s.write("fix.spt", patch_for(name));
        RunResult r = run_tool(s, {"fix.spt"});
        EXPECT_EQ(r.out, kBanner + "Unsafe file name in SPT file: " + name + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
    }
    // Named by the user, the file is patched as any other; the name only raises the question.
    Scratch s;
    s.write("fix.spt", patch_for("con"));
    s.write("tiles.grf", kOldGrf);
    RunResult r = run_tool(s, {"-y", "fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Writing")), kBanner +
                                                          "Warning, this SPT file was generated from con.GRF.\n"
                                                          "Are you sure you want to apply it to tiles.grf? [Y/N] Y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("tiles.grf"), kNewGrf);
}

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
            ASSERT_TRUE(::CreateHardLinkW(to_wide(s.path(c.grf)).c_str(), to_wide(s.path(c.on_disk)).c_str(), nullptr));
        }
        s.write("fix.spt", patch_for("tiles"));
        RunResult r = run_tool(s, {"-y", "fix.spt", c.grf});
        std::string question;
        if (!c.hard_link)
            question = std::string("Warning, this SPT file was generated from tiles.GRF.\nAre you sure you want to apply it to ") +
                       c.grf + "? [Y/N] Y\n";
        EXPECT_EQ(r.out, kBanner + question + "Refusing to patch " + c.grf + ": it is the temporary file\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read(c.on_disk), kOldGrf);
    }
}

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
        s.write("tiles.grf", kOldGrf);
        s.write("fix.spt", patch_for("tiles"));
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
        if (c.backup == Backup::none) {
            EXPECT_EQ(s.read("tiles.bak"), kOldGrf);
            EXPECT_EQ(is_read_only(s.path("tiles.bak")), c.grf_read_only);
        } else {
            EXPECT_EQ(s.read("tiles.bak"), earlier);
            EXPECT_EQ(is_read_only(s.path("tiles.bak")), c.backup == Backup::read_only);
        }

        // Once more: the file just made is patched again as the first one was.
        s.write("later.spt", patch_for("tiles", {{2, sample_sprite(41)}}));
        RunResult again = run_tool(s, {"later.spt", "tiles.grf"});
        EXPECT_EQ(tail_of(again.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
        EXPECT_EQ(again.status, 1);
        auto once = kOld;
        once[1] = kEntries[0].record;
        EXPECT_EQ(s.read("tiles.grf"), expected_merge(once, {{2, sample_sprite(41)}}));
        EXPECT_EQ(is_read_only(s.path("tiles.grf")), c.grf_read_only);
    }
}

}  // namespace
