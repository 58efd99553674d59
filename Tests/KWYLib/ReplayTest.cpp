// The replay object: the description it keeps, and its worker body, which
// starts nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KWYLib/Classes/Replay/CReplay.h"

using namespace omtx2_sdk;

namespace {

TEST(ReplayTest, InitKeepsTheDescription)
{
    TPUResourceInfo storage;
    storage.strPUID = "S1";
    TPUResourceInfo stream;
    CReplay replay;
    // Init returns 0 and keeps the storage and stream pointers themselves, which is why the checks
    // below compare addresses rather than contents.
    ASSERT_EQ(replay.Init("/rec/a.mp4", &storage, &stream, "R1", 3), 0);
    const _TVodInfo* vod = replay.VodInfo();
    EXPECT_EQ(vod->pStorage, &storage);
    EXPECT_EQ(vod->fileStream, &stream);
    EXPECT_EQ(vod->nResIdx, 3);
    EXPECT_EQ(vod->nPos, 0);
    EXPECT_EQ(vod->strFileID, "R1");
    EXPECT_STREQ(vod->szFile, "/rec/a.mp4");
}

TEST(ReplayTest, LongNameKeeps259Characters)
{
    CReplay replay;
    const std::string name(300, 'n');
    ASSERT_EQ(replay.Init(name.c_str(), nullptr, nullptr, "", 0), 0);
    // The file name is cut to its first 259 characters, so a 300-character name keeps exactly
    // name.substr(0, 259).
    EXPECT_EQ(std::string(replay.VodInfo()->szFile), name.substr(0, 259));
}

TEST(ReplayTest, NullNameChangesNothing)
{
    CReplay replay;
    TPUResourceInfo storage;
    // A null file name makes Init return -1 and leaves the description as it was built: no storage
    // pointer and an empty file ID.
    EXPECT_EQ(replay.Init(nullptr, &storage, nullptr, "R1", 1), -1);
    EXPECT_EQ(replay.VodInfo()->pStorage, nullptr);
    EXPECT_EQ(replay.VodInfo()->strFileID, "");
}

TEST(ReplayTest, DestroyedThroughItsBaseWithoutInit)
{
    // Owned through a CThread pointer, so destruction goes through the base, and Init never ran
    // before it.
    std::unique_ptr<CThread> replay = std::make_unique<CReplay>();
    replay.reset();  // frees the description; LeakSanitizer checks nothing stays
}

TEST(ReplayTest, ProcessPrintsAndReturnsWithOrWithoutStorage)
{
    // No login in this process: there is no connection object.
    TPUResourceInfo storage;
    // One pass with a null storage pointer and one with a real one; each must print only the name
    // line and return.
    for (TPUResourceInfo* s : {static_cast<TPUResourceInfo*>(nullptr), &storage}) {
        CReplay replay;
        ASSERT_EQ(replay.Init("a", s, nullptr, "", 0), 0);
        testing::internal::CaptureStdout();
        CThread& worker = replay;
        worker.Process();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CReplay::Process()\n");
    }
}

}  // namespace
