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

const PathCase kPathCases[] = {
    {PathStyle::posix, "tiles.grf", "tiles.grf", "mendrite.tmp", "tiles.bak"},
    {PathStyle::posix, "/games/gfx/tiles.grf", "tiles.grf", "/games/gfx/mendrite.tmp", "/games/gfx/tiles.bak"},
    {PathStyle::posix, "tiles", "tiles", "mendrite.tmp", "tiles.bak"},
    {PathStyle::posix, "/home/u/.config/tiles", "tiles", "/home/u/.config/mendrite.tmp", "/home/u/.config/tiles.bak"},
    {PathStyle::posix, "a.b/c.d.grf", "c.d.grf", "a.b/mendrite.tmp", "a.b/c.d.bak"},
    {PathStyle::posix, "C:\\game\\tiles.grf", "C:\\game\\tiles.grf", "mendrite.tmp", "C:\\game\\tiles.bak"},
    {PathStyle::windows, "C:\\game\\tiles.grf", "tiles.grf", "C:mendrite.tmp", "C:\\game\\tiles.bak"},
    {PathStyle::windows, "tiles.grf", "tiles.grf", "mendrite.tmp", "tiles.bak"},
    {PathStyle::windows, "C:\\game.old\\tiles", "tiles", "C:mendrite.tmp", "C:\\game.old\\tiles.bak"},
    {PathStyle::windows, "D:tiles.grf", "tiles.grf", "D:mendrite.tmp", "D:tiles.bak"},
    {PathStyle::windows, "abc:x.grf", "x.grf", "abc:mendrite.tm", "abc:x.bak"},
    {PathStyle::windows, "abcdefghijklmn:x", "x", "abcdefghijklmn:mendrite.tmp", "abcdefghijklmn:x.bak"},
    {PathStyle::windows, "abcdefghijklm:x", "x", "abcdefghijklm:m", "abcdefghijklm:x.bak"},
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
};

TEST(Paths, SourceNameMustEqualTheBaseNameWithoutExtension) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(std::string(c.grf) + " vs " + c.source);
        EXPECT_EQ(check_source_name(c.grf, c.source, c.style), c.agree);
    }
}

TEST(Paths, SourceNamesThatLeaveTheCurrentDirectoryAreUnsafe) {
    for (const char* name : {"tiles", "", "..x", "a b", "ti.les"}) EXPECT_TRUE(is_safe_source_name(name)) << name;
    for (const char* name : {"../tiles", "/etc/x", "a\\b", "C:x", "a/"}) EXPECT_FALSE(is_safe_source_name(name)) << name;
}

}  // namespace
