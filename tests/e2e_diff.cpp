/*
 * Runs the diff tool on pairs of GRF files made in a scratch folder and checks its exit status,
 * its output, the bytes of the patch and the files left behind. The expected patch is built from
 * the same record lists as the two inputs, so it does not depend on what the tool wrote. Where a
 * patch should work, the patcher is then run on the old file, which must become the new one. The
 * two programs report differently: the diff tool ends with 0 on success and 2 on a refusal, while
 * a patcher run that succeeds ends with 1.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "harness.h"

namespace {

#ifdef _WIN32
// What packing old.spt produces when no output name is given: the patch's name without its
// extension, plus .exe on Windows.
const char* const kPacked = "old.exe";
#else
const char* const kPacked = "old";
#endif

// Takes the options by value and overwrites their executable, so a limit set by the caller stays
// in force but a program chosen by the caller does not. Calls that go to run_tool without options
// run the patcher instead.
RunResult diff(const Scratch& s, const std::vector<std::string>& args, RunOptions options = {}) {
    options.executable = MENDRITE_DIFF_EXE;
    return run_tool(s, args, options);
}

// The entries a patch from OLD to NEW must hold: every differing sprite, with NEW's record.
std::vector<Entry> differing(const std::vector<Bytes>& old_records, const std::vector<Bytes>& new_records) {
    std::vector<Entry> entries;
    // Both lists must be equally long: a shorter new list throws from at(), and extra new records
    // would be passed over in silence. Entries come out in rising sprite order, the order the
    // expected patch lists them in.
    for (size_t i = 0; i < old_records.size(); ++i)
        if (old_records[i] != new_records.at(i)) entries.push_back({static_cast<unsigned>(i), new_records[i]});
    return entries;
}

// A compressed sprite of the largest size whose chunks all decode to one byte in two:
// the longest record a file can hold.
Bytes longest_sprite(unsigned char mark) {
    Bytes chunks;
    // The size field counts 8 bytes more than the decoded pixels, so 65527 pixels give 65535, the
    // largest value its two bytes can hold. With two bytes of chunk for each pixel, the chunks
    // alone take 131054 bytes.
    for (unsigned i = 0; i < 65527; ++i) {
        const Bytes chunk = backref(1, static_cast<unsigned char>(mark + i));
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    return compressed_sprite(Bytes(7, mark), chunks, 65527);
}

// A long compressed record of literal runs, its byte at `changed_at` changed when given.
Bytes long_literal_sprite(unsigned char mark, size_t changed_at = SIZE_MAX) {
    Bytes pixels(60000);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + mark);
    // The default SIZE_MAX lies past the last pixel, so nothing changes unless a position is
    // given. XOR with a nonzero value is sure to alter the byte, and the record keeps its length.
    if (changed_at < pixels.size()) pixels[changed_at] ^= 0x55;
    Bytes chunks;
    // Each run takes up to 128 pixels, so 60000 make 468 full runs and a last one of 96. The min
    // keeps that last run from reading past the end of the pixels.
    for (size_t at = 0; at < pixels.size(); at += 128) {
        const Bytes chunk = literal(Bytes(pixels.begin() + static_cast<long>(at),
                                          pixels.begin() + static_cast<long>(std::min(at + 128, pixels.size()))));
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    return compressed_sprite(Bytes(7, mark), chunks, 60000);
}

// Works on its own copy, so the caller's list stays as the old file's records. A number outside
// the list throws, and of two changes to one sprite the later wins.
std::vector<Bytes> with(std::vector<Bytes> records, const std::vector<Entry>& changes) {
    for (const auto& c : changes) records.at(c.number) = c.record;
    return records;
}

// Only the old file's trailer can vary. The new file gets the default one, because the tool
// refuses a new file that does not end in four zero bytes.
struct PairCase {
    const char* name;
    std::vector<Bytes> old_records;
    std::vector<Bytes> new_records;
    Bytes old_trailer = {0, 0, 0, 0};
};

std::vector<PairCase> pair_cases() {
    const auto records = sample_records(12);
    const Bytes h7{1, 2, 3, 4, 5, 6, 7};
    std::vector<Bytes> kinds{pseudo_sprite({1, 2, 3}), uncompressed_sprite(h7, {4, 5, 6}),
                             compressed_sprite(h7, literal({1, 2}) + backref(3), 5)};
    std::vector<Bytes> big;
    // Sprites 0, 5, 10 and 15 are of the longest kind and the rest are literal runs. Each takes
    // its own number as its mark, which the changes below rely on: sprite 7 is rebuilt with mark 7
    // and differs only in its last pixel, 59999.
    for (unsigned i = 0; i < 20; ++i) big.push_back(i % 5 == 0 ? longest_sprite(static_cast<unsigned char>(i))
                                                                : long_literal_sprite(static_cast<unsigned char>(i)));
    std::vector<Bytes> many(65536, pseudo_sprite({1}));
    std::vector<Bytes> many_changed = many;
    // Starts at 1 so that sprite 0 stays the same. That leaves 65535 changes, the most a section
    // can hold, and the last of them is at 65535, the highest sprite number a patch can reach.
    for (size_t i = 1; i < many.size(); ++i) many_changed[i] = pseudo_sprite({2});
    return {
        {"every record kind changed", kinds,
         {pseudo_sprite({1, 2, 4}), uncompressed_sprite(h7, {4, 5, 7}),
          compressed_sprite(h7, literal({1, 3}) + backref(3), 5)}},
        {"the first sprite", records, with(records, {{0, sample_sprite(100)}})},
        {"the last sprite", records, with(records, {{11, sample_sprite(111)}})},
        {"a kind changed for another", kinds, {kinds[2], kinds[0], kinds[1]}},
        {"one byte inside a long compressed record", {records[0], long_literal_sprite(9), records[1]},
         {records[0], long_literal_sprite(9, 41234), records[1]}},
        {"only the info byte", {uncompressed_sprite(h7, {9, 9}, 0x02), records[3]},
         {uncompressed_sprite(h7, {9, 9}, 0x06), records[3]}},
        {"only the size field and the byte it adds", {uncompressed_sprite(h7, {9, 9}), records[4]},
         {uncompressed_sprite(h7, {9, 9, 9}), records[4]}},
        {"a shorter record, the rest unchanged but shifted", records,
         with(records, {{5, pseudo_sprite({1})}})},
        {"a compressed record of the same bytes but another size field",
         {compressed_sprite_with_size(12, h7, backref(4)), records[2]},
         {compressed_sprite_with_size(13, h7, backref(5)), records[2]}},
        {"identical files", records, records},
        {"no sprites at all", {}, {}},
        {"the old trailer is not compared", records, with(records, {{3, sample_sprite(103)}}), {1, 2, 3, 4}},
        {"records of the longest kind across many buffer fills", big,
         with(big, {{0, long_literal_sprite(77)}, {7, long_literal_sprite(7, 59999)}, {10, longest_sprite(99)},
                    {19, sample_sprite(5)}})},
        {"65535 changes, the last at sprite 65535", many, many_changed},
        // Long enough that the agreeing stretches are walked on threads: from the start,
        // shifted by a longer record, and past the last change to the end.
        {"a long pair, changed in three places, one of them longer", long_tail_records(),
         with(long_tail_records(),
              {{20000, sample_sprite(9100)}, {30000, pseudo_sprite(Bytes(300, 7))}, {65000, sample_sprite(9101)}})},
    };
}

TEST(Diff, ThePatchTurnsEveryOldFileIntoItsNewOne) {
    for (const auto& c : pair_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case: without -f the tool would refuse the old.spt of the case
        // before, and the patcher has already changed that case's old.grf.
        Scratch s;
        const Bytes old = grf_file(c.old_records, c.old_trailer);
        const Bytes changed = grf_file(c.new_records);
        s.write("old.grf", old);
        s.write("new.grf", changed);
        RunResult r = diff(s, {"old.grf", "new.grf"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<Entry> entries = differing(c.old_records, c.new_records);
        // Compared byte for byte. For identical or empty files the entries are empty, and the
        // patch must still hold a section with the name and no sprites.
        EXPECT_EQ(s.read("old.spt"), spt_file({spt_section(name_field("old"), entries)}));
        EXPECT_EQ(r.err, "");
        // Checked before the patcher runs, so the list shows what the diff alone left: the patch,
        // and no temporary file beside it.
        EXPECT_EQ(s.list(), (std::vector<std::string>{"new.grf", "old.grf", "old.spt"}));

        RunResult applied = run_tool(s, {"-y", "old.spt", "old.grf"});
        EXPECT_EQ(applied.status, 1) << applied.out;
        // The whole file is compared, trailer included. For the old file that ends in 1, 2, 3, 4,
        // this shows that patching writes four zero bytes in their place.
        EXPECT_EQ(s.read("old.grf"), changed);
    }
}

TEST(Diff, PrintsTheListingAndTheFileWritten) {
    Scratch s;
    const auto records = sample_records(8);
    s.write("tiles.grf", grf_file(records));
    s.write("mytiles.grf",
            grf_file(with(records, {{1, sample_sprite(41)}, {3, sample_sprite(43)}, {4, sample_sprite(44)}})));
    s.write("trees.grf", grf_file(records));
    s.write("trees2.grf", grf_file(records));
    RunResult r = diff(s, {"tiles.grf", "mytiles.grf", "trees.grf", "trees2.grf"});
    // The note on the pair without differences comes first, then one listing for each section in
    // the order of the arguments. Neighbouring numbers join into a range, so 1, 3 and 4 print as
    // 1, 3-4. Both sections go into one patch, named after the first old file.
    EXPECT_EQ(r.out,
              "trees.grf and trees2.grf hold the same sprites: their section lists none.\n"
              "Generated from: tiles.grf\nSprites in file: 1, 3-4\n"
              "Generated from: trees.grf\nSprites in file: No sprites.\n"
              "Wrote tiles.spt\n");
    EXPECT_EQ(r.status, 0);

    // The empty section keeps the second GRF argument for the file it was made from.
    s.write("other.grf", grf_file(records));
    RunResult applied = run_tool(s, {"-y", "tiles.spt", "tiles.grf", "other.grf"});
    EXPECT_EQ(applied.status, 1) << applied.out;
    EXPECT_EQ(s.read("tiles.grf"), s.read("mytiles.grf"));
    EXPECT_EQ(s.read("other.grf"), grf_file(records));
}

TEST(Diff, NamesAndOutputs) {
    const auto records = sample_records(4);
    // The folder as the system's own paths name it.
#ifdef _WIN32
    const std::string sub = "sub\\";
#else
    const std::string sub = "sub/";
#endif
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The path as the tool prints it, relative to the folder it runs in.
        std::string written;
        std::string source_name;
    };
    // Without -o the patch lands in the working folder, not beside the old file, under the
    // section's name. Only the last extension is dropped: sub/Tiles.v2.grf gives Tiles.v2.spt.
    // Giving -n changes the section's name and with it the default file name; -o changes the file
    // name alone, so -o x.spt with -n t writes section t into x.spt.
    const Case cases[] = {
        {"the old file's name", {sub + "Tiles.v2.grf", "new.grf"}, "Tiles.v2.spt", "Tiles.v2"},
        {"a name without extension", {sub + "tiles", "new.grf"}, "tiles.spt", "tiles"},
        {"-n", {"-n", "base", sub + "Tiles.v2.grf", "new.grf"}, "base.spt", "base"},
        {"-o", {"-o", sub + "fix.spt", sub + "tiles", "new.grf"}, sub + "fix.spt", "tiles"},
        {"options after the files", {sub + "tiles", "new.grf", "-o", "x.spt", "-n", "t"}, "x.spt", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        std::filesystem::create_directories(s.path("sub"));
        // Both old files hold the same records, so whichever one a case names, the patch must list
        // sprite 2 alone.
        s.write(sub + "Tiles.v2.grf", grf_file(records));
        s.write(sub + "tiles", grf_file(records));
        s.write("new.grf", grf_file(with(records, {{2, sample_sprite(52)}})));
        RunResult r = diff(s, c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        // The listing adds .grf to the section's name even when the old file was given without an
        // extension.
        EXPECT_EQ(r.out, "Generated from: " + c.source_name + ".grf\nSprites in file: 2\nWrote " + c.written + "\n");
        EXPECT_EQ(s.read(c.written), spt_file({spt_section(name_field(c.source_name), {{2, sample_sprite(52)}})}));
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    // The whole of standard output, compared exactly; the status is 2 for every case.
    std::string out;
};

TEST(Diff, UsageAndOptionRefusals) {
    Scratch s;
    s.write("a.grf", grf_file(sample_records(3)));
    s.write("b.grf", grf_file(sample_records(3)));
    const std::string usage =
        "usage: mendrite-diff [-f] [-n NAME] [-o PATCH.spt] [-p PALETTE] [--nearest] OLD.grf NEW [OLD.grf NEW ...]\n";
    // One byte more than the 254 a section's name field can hold.
    const std::string long_name(255, 'x');
    // The case whose output is an input gives -f, so the refusal cannot come from the file merely
    // existing: force does not extend to the inputs.
    const Refusal cases[] = {
        {"no files", {}, usage},
        {"one file", {"a.grf"}, usage},
        {"three files", {"a.grf", "b.grf", "a.grf"}, usage},
        {"an unknown option", {"-x", "a.grf", "b.grf"}, usage},
        {"-n with two pairs", {"-n", "t", "a.grf", "b.grf", "a.grf", "b.grf"},
         "-n names one section: give it with one pair only\n"},
        {"a name too long for the field", {"-n", long_name, "a.grf", "b.grf"},
         "The source name " + long_name + " is too long: a section holds at most 254 bytes of it\n"},
        {"a name with a folder", {"-n", "sub/t", "a.grf", "b.grf"},
         "The source name sub/t holds a folder or drive, by which mendrite could not find its GRF file; give a "
         "plain one with -n\n"},
        {"a missing input", {"a.grf", "missing.grf"}, "Can't open missing.grf: " + missing_file_text() + "\n"},
        {"the output is an input", {"-f", "-o", "b.grf", "a.grf", "b.grf"},
         "Refusing to overwrite b.grf: it is one of the inputs\n"},
        {"a missing palette", {"-p", "missing.pal", "a.grf", "b.grf"},
         "Can't open missing.pal: " + missing_file_text() + "\n"},
        {"a palette that is no palette", {"-p", "a.grf", "a.grf", "b.grf"},
         "Bad palette file a.grf: neither a JASC-PAL nor a GIMP palette, nor 768 bytes of colours\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = diff(s, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        // All cases share one folder, so a file left by any of them would show up here and in each
        // later case.
        EXPECT_EQ(s.list(), (std::vector<std::string>{"a.grf", "b.grf"}));
    }
    EXPECT_EQ(diff(s, {"-x", "a.grf", "b.grf"}).err.empty(), false) << "getopt names the unknown option";

    // Refused before any work: a folder cannot become the patch.
    std::filesystem::create_directories(s.path("a.spt"));
    // Even with -f, only a regular file may be replaced.
    RunResult folder = diff(s, {"-f", "a.grf", "b.grf"});
    EXPECT_EQ(folder.out, "Refusing to replace a.spt: it is not a regular file\n");
    EXPECT_EQ(folder.status, 2);
    std::filesystem::remove(s.path("a.spt"));

    RunResult help = diff(s, {"-h"});
    // Help begins with the same usage line as a refusal but goes on to describe the options, and
    // it ends with 0 where a refusal ends with 2.
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_NE(help.out.find("  -f "), std::string::npos) << help.out;
    EXPECT_EQ(help.status, 0);
}

TEST(Diff, AnExistingOutputIsReplacedOnlyWithForce) {
    Scratch s;
    const auto records = sample_records(5);
    s.write("a.grf", grf_file(records));
    s.write("b.grf", grf_file(with(records, {{4, sample_sprite(9)}})));
    s.write("a.spt", bytes_of("keep me"));
    RunResult refused = diff(s, {"a.grf", "b.grf"});
    EXPECT_EQ(refused.out, "a.spt exists: give -f to replace it\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(s.read("a.spt"), bytes_of("keep me"));

#ifndef _WIN32
    // A mode that a new file would not get under the common umask of 022, which gives 0644, so
    // bits that were kept can be told from fresh ones.
    ASSERT_EQ(::chmod(s.path("a.spt").c_str(), 0640), 0);
#endif
    RunResult forced = diff(s, {"-f", "a.grf", "b.grf"});
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(s.read("a.spt"), spt_file({spt_section(name_field("a"), {{4, sample_sprite(9)}})}));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"a.grf", "a.spt", "b.grf"}));
#ifndef _WIN32
    // The file replaced keeps its bits; a new one gets a new file's.
    struct stat replaced, made;
    ASSERT_EQ(::stat(s.path("a.spt").c_str(), &replaced), 0);
    // The mask drops the file type from st_mode and leaves the permission, set-id and sticky bits.
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
    ASSERT_EQ(diff(s, {"-o", "new.spt", "a.grf", "b.grf"}).status, 0);
    // The umask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once. With a mask of 022 the new patch must have 0666 less 022, which is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat(s.path("new.spt").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0666u & ~mask);
#endif
}

#ifndef _WIN32
TEST(Diff, LinksAreReplacedNeverWrittenThrough) {
    Scratch s;
    const auto records = sample_records(5);
    s.write("a.grf", grf_file(records));
    s.write("b.grf", grf_file(with(records, {{0, sample_sprite(9)}})));
    s.write("target", bytes_of("untouched"));
    ASSERT_EQ(::symlink("target", s.path("a.spt").c_str()), 0);
    EXPECT_EQ(diff(s, {"-f", "a.grf", "b.grf"}).status, 0);
    // Had the tool opened a.spt for writing, the bytes would have gone through the link into this
    // file.
    EXPECT_EQ(s.read("target"), bytes_of("untouched"));
    EXPECT_EQ(s.read("a.spt"), spt_file({spt_section(name_field("a"), {{0, sample_sprite(9)}})}));

    // An input under another name, through a hard link or a link to it, is still an input.
    ASSERT_EQ(::link(s.path("b.grf").c_str(), s.path("hard.spt").c_str()), 0);
    // The names differ and -f is given, so only comparing the files themselves can tell that the
    // output is b.grf.
    RunResult hard = diff(s, {"-f", "-o", "hard.spt", "a.grf", "b.grf"});
    EXPECT_EQ(hard.out, "Refusing to overwrite hard.spt: it is one of the inputs\n");
    EXPECT_EQ(hard.status, 2);
    ASSERT_EQ(::symlink("a.grf", s.path("soft.grf").c_str()), 0);
    // The other way round: the input is the link and the output is the real file behind it.
    RunResult soft = diff(s, {"-f", "-o", "a.grf", "soft.grf", "b.grf"});
    EXPECT_EQ(soft.out, "Refusing to overwrite a.grf: it is one of the inputs\n");
    EXPECT_EQ(s.read("a.grf"), grf_file(records));
}
#endif

// What the tool says before it names the file and writes nothing.
std::string refused(const std::string& why) { return why + ". No patch was written.\n"; }

TEST(Diff, PairsAPatchCannotExpressAreRefused) {
    const auto records = sample_records(6);
    const Bytes grf = grf_file(records);
    // One sprite more than a patch can number, so that the last, 65536, can be the single change.
    // The case of too many changes uses 65536 sprites instead: each number is within reach and
    // only the count is over.
    std::vector<Bytes> many(65537, pseudo_sprite({1}));
    // Header bytes of the record that overruns. Its size field of 10 leaves 2 pixels after the 8
    // it counts for the header, but its literal brings 3. The error is placed 14 bytes into the
    // record: 2 of size, 1 of info, 7 of header and 4 of literal.
    const Bytes h7(7, 3);
    struct Case {
        const char* name;
        Bytes old_file;
        Bytes new_file;
        std::string out;
    };
    // Cutting 6 bytes off a file removes its two-byte terminator and the four zeros after it. In
    // the last case a record of size 5 with one byte present stands where the old file ends, and
    // the broken record is reported rather than a difference in sprite counts.
    const Case cases[] = {
        {"a sprite added", grf, grf_file(sample_records(7)),
         refused("old.grf holds 6 sprites and new.grf holds 7: a patch can only replace sprites")},
        {"sprites removed", grf, grf_file(sample_records(4)),
         refused("old.grf holds 6 sprites and new.grf holds 4: a patch can only replace sprites")},
        {"a change past sprite 65535", grf_file(many), grf_file(with(many, {{65536, pseudo_sprite({2})}})),
         refused("new.grf changes sprite 65536: a patch reaches sprites 0 to 65535 only")},
        {"more than 65535 changes", grf_file(std::vector<Bytes>(65536, pseudo_sprite({1}))),
         grf_file(std::vector<Bytes>(65536, pseudo_sprite({2}))),
         refused("new.grf changes 65536 sprites: a section holds at most 65535")},
        {"other bytes after the terminator", grf, grf_file(records, {0, 0, 0, 1}),
         refused("new.grf does not end as a patched file ends, with four zero bytes after its last sprite's "
                 "terminator; no patch can make it")},
        {"nothing after the terminator", grf, grf_file(records, {}),
         refused("new.grf does not end as a patched file ends, with four zero bytes after its last sprite's "
                 "terminator; no patch can make it")},
        {"more after the four zero bytes", grf, grf_file(records, {0, 0, 0, 0, 0}),
         refused("new.grf does not end as a patched file ends, with four zero bytes after its last sprite's "
                 "terminator; no patch can make it")},
        {"an old record cut off", records[0] + Bytes{0x0A, 0x00, 0xFF, 1, 2, 3, 4}, grf,
         short_read(10, 4) + "\nThe error is in old.grf, sprite 1. No patch was written.\n"},
        {"a new record that overruns", grf,
         grf_file({records[0], compressed_sprite_with_size(10, h7, literal({1, 2, 3}))}),
         "\nOops, got too many bytes. How did that happen?\nSize is 2, len is 3 at GRF file pos " +
             std::to_string(records[0].size() + 14) + "\nThe error is in new.grf, sprite 1. No patch was written.\n"},
        {"an old file without a terminator", Bytes(grf.begin(), grf.end() - 6), grf,
         short_read(1, 0) + "\nThe error is in old.grf, sprite 6. No patch was written.\n"},
        {"a compressed size below its header", grf_file({Bytes{0x05, 0x00, 0x00}}), grf_file({records[0]}),
         "\nBad sprite size 5 at GRF file pos 3\nThe error is in old.grf, sprite 0. No patch was written.\n"},
        {"a bad record where the old file ends", grf,
         Bytes(grf.begin(), grf.end() - 6) + Bytes{0x05, 0x00, 0xFF, 1},
         short_read(5, 1) + "\nThe error is in new.grf, sprite 6. No patch was written.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        s.write("old.grf", c.old_file);
        s.write("new.grf", c.new_file);
        RunResult r = diff(s, {"old.grf", "new.grf"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"new.grf", "old.grf"}));
    }
}

TEST(Diff, ARefusedLaterPairWritesNothingAtAll) {
    Scratch s;
    const auto records = sample_records(5);
    s.write("a.grf", grf_file(records));
    s.write("b.grf", grf_file(with(records, {{1, sample_sprite(7)}})));
    s.write("c.grf", grf_file(records));
    s.write("d.grf", grf_file(sample_records(6)));
    RunResult r = diff(s, {"a.grf", "b.grf", "c.grf", "d.grf"});
    // Nothing is printed about the first pair, although it is a good one: the listing appears only
    // once every pair has passed.
    EXPECT_EQ(r.out, refused("c.grf holds 5 sprites and d.grf holds 6: a patch can only replace sprites"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"a.grf", "b.grf", "c.grf", "d.grf"}));
}

#ifndef _WIN32
TEST(Diff, AFailingWriteLeavesNoPatch) {
    Scratch s;
    // The marks 1 and 2 make all 200 records differ, so the patch would need about 12 MB. The
    // limit of 1 MiB is reached after some seventeen records, well into the writing.
    std::vector<Bytes> records(200, long_literal_sprite(1));
    s.write("old.grf", grf_file(records));
    s.write("new.grf", grf_file(std::vector<Bytes>(200, long_literal_sprite(2))));
    RunOptions limited;
    limited.file_size_limit = 1 << 20;  // the inputs are read, the patch outgrows it
    RunResult r = diff(s, {"old.grf", "new.grf"}, limited);
    EXPECT_EQ(r.status, 2);
    // Searched for rather than compared whole, so the test does not fix what is printed ahead of
    // the system's error text.
    EXPECT_NE(r.out.find("File too large\nThe error is in writing old.spt. No patch was written.\n"),
              std::string::npos)
        << r.out;
    // The partly written patch must be gone too, under its own name or a temporary one.
    EXPECT_EQ(s.list(), (std::vector<std::string>{"new.grf", "old.grf"}));
}
#endif

TEST(Diff, RoundTripThroughPackAndTheSelfContainedPatch) {
    Scratch s;
    const auto records = sample_records(9);
    // The first and the last sprite change, so both ends of the file go through the packed patch.
    const Bytes changed = grf_file(with(records, {{0, sample_sprite(90)}, {8, sample_sprite(98)}}));
    s.write("old.grf", grf_file(records));
    s.write("new.grf", changed);
    ASSERT_EQ(diff(s, {"old.grf", "new.grf"}).status, 0);

    RunOptions packing;
    packing.executable = MENDRITE_PACK_EXE;
    // The packer joins the patcher's executable, given with -e, and the patch into one program in
    // the scratch folder.
    RunResult packed = run_tool(s, {"-e", MENDRITE_EXE, "old.spt"}, packing);
    ASSERT_EQ(packed.status, 0) << packed.out;

    // Run without arguments, it patches the file its section was made from.
    RunOptions self;
    self.executable = s.path(kPacked);
    RunResult applied = run_tool(s, {}, self);
    EXPECT_EQ(applied.status, 1) << applied.out;
    EXPECT_EQ(s.read("old.grf"), changed);
    // The patcher keeps the file as it was before patching under the .bak name.
    EXPECT_EQ(s.read("old.bak"), grf_file(records));
}

}  // namespace
