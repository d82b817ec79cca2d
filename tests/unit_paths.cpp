/*
 * Tests the path rules as tables of cases, with the path or name at fault shown on failure. The
 * style is passed as an argument, so the Windows rules are checked on whatever platform the tests
 * run. The first two tables cover the names derived from a GRF path and whether a source name
 * agrees with it; the remaining tests settle which source names are accepted and which paths name
 * a device, a stream or a descriptor.
 */
#include <gtest/gtest.h>

#include "apply/paths.h"

namespace {

struct PathCase {
    PathStyle style;
    const char* grf;
    const char* base;
    const char* temp;
    const char* backup;
};

// The temporary path keeps the folder part, with its separator or colon, and puts a fixed name
// after it; the backup path replaces the extension, or adds one where the base name has none. With
// posix rules a backslash is an ordinary character, so in the last case the whole string is the
// base name and its extension starts at the dot, which leaves two backslashes before `.bak`.
const PathCase kPathCases[] = {
    {PathStyle::posix, "tiles.grf", "tiles.grf", "mendrite.tmp", "tiles.bak"},
    {PathStyle::posix, "/games/gfx/tiles.grf", "tiles.grf", "/games/gfx/mendrite.tmp", "/games/gfx/tiles.bak"},
    {PathStyle::posix, "tiles", "tiles", "mendrite.tmp", "tiles.bak"},
    {PathStyle::posix, "/home/u/.config/tiles", "tiles", "/home/u/.config/mendrite.tmp", "/home/u/.config/tiles.bak"},
    {PathStyle::posix, "a.b/c.d.grf", "c.d.grf", "a.b/mendrite.tmp", "a.b/c.d.bak"},
    {PathStyle::posix, "C:\\game\\tiles.grf", "C:\\game\\tiles.grf", "mendrite.tmp", "C:\\game\\tiles.bak"},
    {PathStyle::windows, "C:\\game\\tiles.grf", "tiles.grf", "C:\\game\\mendrite.tmp", "C:\\game\\tiles.bak"},
    {PathStyle::windows, "tiles.grf", "tiles.grf", "mendrite.tmp", "tiles.bak"},
    {PathStyle::windows, "C:\\game.old\\tiles", "tiles", "C:\\game.old\\mendrite.tmp", "C:\\game.old\\tiles.bak"},
    {PathStyle::windows, "D:tiles.grf", "tiles.grf", "D:mendrite.tmp", "D:tiles.bak"},
    {PathStyle::windows, "abc:x.grf", "x.grf", "abc:mendrite.tmp", "abc:x.bak"},
    {PathStyle::windows, "abcdefghijklmn:x", "x", "abcdefghijklmn:mendrite.tmp", "abcdefghijklmn:x.bak"},
    {PathStyle::windows, "abcdefghijklm:x", "x", "abcdefghijklm:mendrite.tmp", "abcdefghijklm:x.bak"},
    // Slashes separate as backslashes do, so a dot in a folder name is no extension.
    {PathStyle::windows, "game.v2/tiles", "tiles", "game.v2/mendrite.tmp", "game.v2/tiles.bak"},
    {PathStyle::windows, "sub/tiles.grf", "tiles.grf", "sub/mendrite.tmp", "sub/tiles.bak"},
    {PathStyle::windows, "C:/game\\v1.0/tiles", "tiles", "C:/game\\v1.0/mendrite.tmp", "C:/game\\v1.0/tiles.bak"},
    {PathStyle::windows, "a.b\\c/d", "d", "a.b\\c/mendrite.tmp", "a.b\\c/d.bak"},
    // UNC paths and mounted folders: the temporary file stays on the GRF file's volume.
    {PathStyle::windows, "\\\\server\\share\\tiles.grf", "tiles.grf", "\\\\server\\share\\mendrite.tmp",
     "\\\\server\\share\\tiles.bak"},
    {PathStyle::windows, "//server/share/gfx.d/tiles", "tiles", "//server/share/gfx.d/mendrite.tmp",
     "//server/share/gfx.d/tiles.bak"},
    // The device prefixes are part of the folder: never a drive prefix, their dot no extension.
    {PathStyle::windows, "\\\\?\\Z:\\game\\tiles.grf", "tiles.grf", "\\\\?\\Z:\\game\\mendrite.tmp",
     "\\\\?\\Z:\\game\\tiles.bak"},
    {PathStyle::windows, "\\\\?\\UNC\\server\\share\\tiles", "tiles", "\\\\?\\UNC\\server\\share\\mendrite.tmp",
     "\\\\?\\UNC\\server\\share\\tiles.bak"},
    {PathStyle::windows, "\\\\.\\C:tiles.grf", "tiles.grf", "\\\\.\\C:mendrite.tmp", "\\\\.\\C:tiles.bak"},
    {PathStyle::windows, "\\\\.\\tiles", "tiles", "\\\\.\\mendrite.tmp", "\\\\.\\tiles.bak"},
    {PathStyle::windows, "\\\\?\\tiles", "tiles", "\\\\?\\mendrite.tmp", "\\\\?\\tiles.bak"},
    {PathStyle::posix, "//./tiles", "tiles", "//./mendrite.tmp", "//./tiles.bak"},
    {PathStyle::posix, "\\\\.\\tiles", "\\\\.\\tiles", "mendrite.tmp", "\\\\.bak"},
};

TEST(Paths, BaseTempAndBackupFollowTheSeparatorRules) {
    for (const auto& c : kPathCases) {
        SCOPED_TRACE(c.grf);
        EXPECT_EQ(base_name(c.grf, c.style), c.base);
        EXPECT_EQ(make_temp_path(c.grf, c.style), c.temp);
        EXPECT_EQ(backup_path(c.grf, c.style), c.backup);
    }
}

struct NameCase {
    PathStyle style;
    const char* grf;
    const char* source;
    bool agree;
};

// Case is ignored and only the last extension is cut: `tiles.x.grf` agrees with `tiles.x`, and
// `.grf` leaves an empty name that agrees with an empty source. `C:tiles.grf` agrees with `tiles`
// on Windows, where the colon ends the folder part, but not on posix, where the colon belongs to
// the name.
const NameCase kNameCases[] = {
    {PathStyle::posix, "tiles.grf", "tiles", true},
    {PathStyle::posix, "TILES.GRF", "tiles", true},
    {PathStyle::posix, "dir/Tiles.grf", "tILES", true},
    {PathStyle::posix, "tiles", "tiles", true},
    {PathStyle::posix, "tiles.grf", "tilesx", false},
    {PathStyle::posix, "tiles.grf", "tile", false},
    {PathStyle::posix, "tiles.x.grf", "tiles.x", true},
    {PathStyle::posix, ".grf", "", true},
    {PathStyle::posix, ".grf", "tiles", false},
    {PathStyle::posix, "other/tiles.grf", "other", false},
    {PathStyle::windows, "C:\\game\\TILES.GRF", "tiles", true},
    {PathStyle::windows, "C:tiles.grf", "tiles", true},
    {PathStyle::posix, "C:tiles.grf", "tiles", false},
    {PathStyle::windows, "sub/tiles.grf", "tiles", true},
    {PathStyle::windows, "game.v2/TILES", "tiles", true},
    {PathStyle::windows, "\\\\?\\Z:\\x\\tiles.grf", "tiles", true},
    {PathStyle::windows, "\\\\.\\tiles", "tiles", true},
    {PathStyle::posix, "sub\\tiles.grf", "tiles", false},
};

TEST(Paths, SourceNameMustEqualTheBaseNameWithoutExtension) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(std::string(c.grf) + " vs " + c.source);
        EXPECT_EQ(source_name_matches(c.grf, c.source, c.style), c.agree);
    }
}

TEST(Paths, SourceNamesThatLeaveTheCurrentDirectoryAreUnsafe) {
    for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
        // Two dots at the start are accepted when no separator follows, and names that merely
        // resemble a device, such as `com10` or `lpt0`, pass in both styles. So does the empty
        // name.
        for (const char* name : {"tiles", "", "..x", "a b", "ti.les", "cons", "com10", "lpt0", "xnul", "con_"})
            EXPECT_TRUE(is_safe_source_name(name, style)) << name;
        // Each of these holds a slash, a backslash or a colon and is refused in both styles,
        // although posix file names may contain the last two.
        for (const char* name : {"../tiles", "/etc/x", "a\\b", "C:x", "a/", "\\\\.\\nul"})
            EXPECT_FALSE(is_safe_source_name(name, style)) << name;
    }
}

TEST(Paths, DeviceNamesAreUnsafeOnlyOnWindows) {
    // The GRF path is the name with ".grf" appended, which Windows still opens as the device.
    for (const char* name : {"con", "NUL", "Prn", "aux", "com1", "COM9", "lpt1", "LpT9", "nul.x", "aux.tar",
                             "con ", "com3 .x", "conin$", "CONOUT$", "com\xC2\xB9", "lpt\xC2\xB3"}) {
        // The match ignores case, whatever follows a dot, and spaces before it, so `com3 .x`
        // counts as `com3`. Two of the names end in bytes outside ASCII, so plain digits are not
        // the whole rule.
        EXPECT_FALSE(is_safe_source_name(name, PathStyle::windows)) << name;
        EXPECT_TRUE(is_safe_source_name(name, PathStyle::posix)) << name;
    }
}

TEST(Paths, DevicesAndStreamsAreNamedOnlyOnWindows) {
    struct Case {
        const char* path;
        bool device;
        bool stream;
    };
    // A device name counts behind a folder and with an extension, as in `game\con.grf`. A colon
    // after a single letter is a drive and no stream, but a second one is, as in `C:tiles.grf:x`.
    // `1:tiles` names a stream because a digit is no drive letter.
    const Case cases[] = {
        {"nul", true, false},
        {"game\\con.grf", true, false},
        {"C:\\x\\COM1.spt", true, false},
        {"sub/Aux .txt", true, false},
        {"\\\\.\\COM1", true, false},
        {"lpt\xC2\xB9", true, false},
        {"tiles.grf", false, false},
        {"console.grf", false, false},
        {"com10", false, false},
        {"C:tiles.grf", false, false},
        {"\\\\?\\C:\\a\\tiles.grf", false, false},
        {"tiles.grf:extra", false, true},
        {"tiles.grf::$DATA", false, true},
        {"C:\\a\\tiles.grf:x", false, true},
        {"C:tiles.grf:x", false, true},
        {"\\\\?\\C:\\a\\t:x", false, true},
        {"1:tiles", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(names_device(c.path, PathStyle::windows), c.device);
        EXPECT_EQ(names_stream(c.path, PathStyle::windows), c.stream);
        // On posix both answers must be no for every path in the table.
        EXPECT_FALSE(names_device(c.path, PathStyle::posix));
        EXPECT_FALSE(names_stream(c.path, PathStyle::posix));
    }
}

// The paths by which a process reaches its own descriptors or another's, once its
// folders are resolved; a file in a folder that a descriptor names is no such path.
TEST(Paths, DescriptorPathsAreNamedOnlyOnPosix) {
    struct Case {
        const char* path;
        bool descriptor;
    };
    // The match starts at the root and runs to the end: `/home/u/dev/fd/1` and
    // `/dev/fd/3/tiles.grf` both fail. Under `/proc` a process must stand before `fd`, with an
    // optional `task` and thread in between, so `/proc/1/task/2/fd/1` passes and
    // `/proc/1/task/fd/1` does not. An empty last part, as in `/dev/fd/`, names no descriptor.
    const Case cases[] = {
        {"/dev/stdin", true},           {"/dev/stdout", true},         {"/dev/stderr", true},
        {"/dev/fd/0", true},            {"/dev/fd/12", true},          {"/proc/123/fd/4", true},
        {"/proc/self/fd/0", true},      {"/proc/1/task/2/fd/1", true}, {"/dev/stdin2", false},
        {"/dev/fd", false},             {"/dev/fd/", false},           {"/dev/fd/3/tiles.grf", false},
        {"/proc/123/fd", false},        {"/proc/123/fdinfo/1", false}, {"/proc/123/fd/4/x", false},
        {"/proc/fd/1", false},          {"/proc/1/task/fd/1", false},  {"/home/u/dev/fd/1", false},
        {"/home/u/proc/1/fd/1", false}, {"dev/stdin", false},          {"/tmp/stdin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_descriptor_path(c.path, PathStyle::posix), c.descriptor);
        EXPECT_FALSE(is_descriptor_path(c.path, PathStyle::windows));
    }
}

}  // namespace
