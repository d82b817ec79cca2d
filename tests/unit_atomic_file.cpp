// An output that appears whole or not at all: what each way of ending an AtomicFile
// leaves at its destination and beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "harness.h"
#include "os/atomic_file.h"
#include "os/failure.h"
#include "os/path.h"

namespace {

// The two contents differ, so a read of the destination tells which one stands there.
const Bytes kOld = bytes_of("the earlier output");
const Bytes kNew = bytes_of("the new output, written whole");

enum class End { dropped, committed, finished_then_committed, failed };

// Each case ends the file's life in one way and then looks at the whole folder, so a leftover
// temporary file fails the test as surely as wrong contents do.
TEST(AtomicFile, OnlyACommitPutsTheFileInPlaceAndNothingElseIsLeftBehind) {
    const struct {
        const char* name;
        End end;
        bool destination_existed;
        Bytes destination_after;  // empty: nothing stands there
    } cases[] = {
        {"dropped over an earlier output", End::dropped, true, kOld},
        {"dropped where nothing stood", End::dropped, false, {}},
        {"committed over an earlier output", End::committed, true, kNew},
        {"committed where nothing stood", End::committed, false, kNew},
        {"finished, read back, then committed", End::finished_then_committed, true, kNew},
        {"removed by a failure on its way out", End::failed, true, kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the listing at the end shows what this case alone
        // left.
        Scratch s;
        if (c.destination_existed) s.write("out.spt", kOld);
        FileInfo like;
        like.mode = 0644;
        // Declared outside the try block because the path is checked after the AtomicFile is gone.
        std::string temp_path;
        bool failed = false;
        try {
            // Scoped to the try block: its destructor has run before the checks below, whether the
            // block ended normally or by an exception.
            AtomicFile file;
            ASSERT_TRUE(file.create(s.path("out.spt")));
            temp_path = file.temp_path();
            // Hidden, beside its destination, and not the destination itself.
            EXPECT_EQ(directory_of(temp_path), directory_of(s.path("out.spt")));
            EXPECT_EQ(base_name(temp_path).substr(0, 10), ".mendrite-");
            ASSERT_EQ(write_all(file.fd(), kNew.data(), kNew.size()), kNew.size());
            if (c.destination_existed) {
                EXPECT_EQ(s.read("out.spt"), kOld) << "the destination changed before the commit";
            }
            switch (c.end) {
            case End::dropped: break;
            case End::committed: ASSERT_TRUE(file.commit(like)); break;
            // Finishing must leave the complete contents readable under the temporary name, and a
            // commit must still work afterwards.
            case End::finished_then_committed:
                ASSERT_TRUE(file.finish(like));
                EXPECT_EQ(read_file(temp_path), kNew);
                ASSERT_TRUE(file.commit(like));
                break;
            // Leaves by throwing a Failure, so the file is cleaned up during unwinding.
            case End::failed: fatal("the run failed\n");
            }
        } catch (const Failure& failure) {
            failed = true;
            EXPECT_EQ(failure.message, "the run failed\n");
        }
        // Guards against a failure that was never thrown, which would make the last case pass as a
        // plain drop.
        EXPECT_EQ(failed, c.end == End::failed);
        EXPECT_FALSE(file_exists(temp_path));
        if (c.destination_after.empty()) {
            EXPECT_FALSE(s.exists("out.spt"));
            EXPECT_EQ(s.list(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(s.read("out.spt"), c.destination_after);
            EXPECT_EQ(s.list(), std::vector<std::string>{"out.spt"});
        }
    }
}

TEST(AtomicFile, AFolderThatIsNotThereIsAFailureWithItsError) {
    Scratch s;
    AtomicFile file;
    EXPECT_FALSE(file.create(s.path("missing/out.spt")));
    // The caller learns the cause from errno, so create must not let its own cleanup overwrite it.
    // The empty listing then shows that the missing folder was not made.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(s.list(), std::vector<std::string>{});
}

}  // namespace
