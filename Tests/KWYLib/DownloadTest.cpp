// Storage downloads against the stand-in access server and relay: what each
// storage kind sends (token pairs, FAT32, platform and CEFS push and pull
// requests), what the reading thread keeps of each frame, the end mark, and
// the downloads that end without a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "KWYLib/Classes/Search/CefsMessage.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Tests/KWYLib/StorageFixture.h"
#include "Tests/Support/Eventually.h"

using namespace omtx2_sdk;
using namespace sdktest;

namespace {

// Drives CFileDownload through the fixture's access server and media relay, then checks two
// things: the request text the server records (read back with Sent, RequestCount and received) and
// what arrives through the Received callback and GetDataLen. Most tests call StartAll, which
// starts the server before the relay, and then Run, which sets the callback, starts the download
// and waits in WaitEnded until IsDownloading turns false. got_ and download_ live for the whole
// test, so callback counts add up over its runs while got_.data holds only the last file.
// kSnapTime is the begin and end of each stored file and, through CefsTimeText, the time part of
// the CEFS names.
constexpr uint32_t kSnapTime = 1700000100;  // 2023-11-15 06:15:00 in the test zone

// Collects what the download hands back; the mutex guards both fields because OnFile may run on a
// thread other than the test's.
struct Received {
    std::mutex m;
    int calls = 0;
    std::string data;

    // user is the Received passed to SetCallBack; data is replaced, not appended, so after several
    // runs it holds only the last file, and n of zero leaves it empty while calls still counts.
    static void OnFile(uint8_t* p, uint32_t n, void* user)
    {
        auto* r = static_cast<Received*>(user);
        std::lock_guard lock(r->m);
        ++r->calls;
        r->data.assign(reinterpret_cast<const char*>(p), n);
    }
    // Locked read of the count, for tests that poll while a download may still call back.
    int Calls()
    {
        std::lock_guard lock(m);
        return calls;
    }
};

// Waits (real time, bounded) until the download has ended.
bool WaitEnded(const CFileDownload& d)
{
    // At most 2000 sleeps of 5 ms, so roughly ten seconds before giving up.
    for (int i = 0; i < 2000 && d.IsDownloading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // False means it was still running at the bound, which fails the EXPECT in Run.
    return !d.IsDownloading();
}

// Repeats the 23 letters 'A' to 'W', so content at any offset can be checked with substr; for n of
// 25 it ends "...WAB". Pattern(88) + Pattern(88) is not Pattern(176), since 88 is not a multiple
// of 23.
std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 23);
    return s;
}

// Sets begin and end both to kSnapTime; in this file type 1 goes with .jpg files and type 0 with
// .mp4.
standin::StoredFile Stored(int type, bool device, const std::string& path, const std::string& name,
                           const std::string& content)
{
    standin::StoredFile f;
    f.type = type;
    f.onDevice = device;
    f.path = path;
    f.name = name;
    f.begin = f.end = kSnapTime;
    f.content = content;
    return f;
}

// A storage unit "S1", a FAT32 device "F1" and a CEFS device "C1".
standin::PlatformModel DownloadModel()
{
    // S1 gets no storage entry of its own: the tests fetch F1's files with onDevice false through
    // S1's SC resource and its onDevice true file through F1's SG resource.
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    m.root.pus = {"S1", "F1", "C1"};
    m.pus = {Pu("S1", "Store", "CSU", {Res("SC", 0, "Disk")}),
             Pu("F1", "Fat", "WENC", {Res("IV", 0, "Lens"), Res("SG", 0, "Card")}),
             Pu("C1", "Cefs", "WENC", {Res("IV", 0, "Lens"), Res("SG", 0, "Disk")})};
    // Index 2 is C1 by its place in the pus list above.
    m.pus[2].fileSystem = "CEFS";
    standin::CameraStorage f1;
    f1.puid = "F1";
    f1.idx = 0;
    f1.files = {Stored(1, false, "/snap/", "a.jpg", "platform picture"),
                Stored(0, false, "/rec/", "r.mp4", Pattern(5000)), Stored(1, true, "/sd/", "b.jpg", "card picture")};
    standin::CameraStorage c1;
    c1.puid = "C1";
    c1.idx = 2;
    // Empty path and name: this file is asked for by a time name, and its noInSecond of 7 matches
    // the "_07" suffix the CEFS tasks use, as idx 2 matches their nResIdx.
    standin::StoredFile cefs = Stored(1, true, "", "", "cefs picture");
    cefs.noInSecond = 7;
    c1.files = {cefs};
    m.storage = {f1, c1};
    return m;
}

class DownloadTest : public StorageFixture {
protected:
    // platformFlag 1 is the default; the CEFS pull tests pass 0 together with a devicePuid. The
    // server must be up before the relay is started.
    void StartAll(const standin::PlatformModel& m = DownloadModel(), uint8_t platformFlag = 1,
                  standin::MediaRelayConfig rc = Burst())
    {
        Start(m, platformFlag);
        StartRelay(rc);
    }
    // nOffset and nLength keep their defaults, which go out as Offset="0" and Length="-1" (see
    // StorageTypeChoosesTheRequest).
    _TDownloadTaskInfo Task(TPUResourceInfo* storage, const std::string& file, bool cefs = false, uint8_t idx = 0)
    {
        _TDownloadTaskInfo t;
        t.pStorage = storage;
        t.strFile = file;
        t.bCefs = cefs;
        t.nResIdx = idx;
        return t;
    }
    // Starts the download and waits for its end: the start's result.
    int Run(_TDownloadTaskInfo task)
    {
        // Set again on every run, always onto got_, so callbacks from several runs in one test all
        // count.
        download_.SetCallBack(Received::OnFile, &got_);
        // task is Run's own copy; since Run waits for the end, it outlives the download.
        const int r = download_.StartDownloadFile(&task);
        // EXPECT rather than ASSERT, so the start's result is still returned when the wait times
        // out.
        EXPECT_TRUE(WaitEnded(download_));
        return r;
    }
    TPUResourceInfo sc_ = Camera("S1", 0, "SC");
    TPUResourceInfo sg_ = Camera("F1", 0, "SG");
    TPUResourceInfo cefs_ = Camera("C1", 0, "SG");
    Received got_;
    CFileDownload download_;
};

// ---- what the reading thread keeps of each frame ------------------------------------

struct FrameCase {
    const char* name;
    std::vector<standin::RelayDownloadFrame> frames;
    std::string want;
};

standin::RelayDownloadFrame Frame(uint8_t type, const std::string& data)
{
    return standin::RelayDownloadFrame{type, data};
}

class DownloadFrames : public DownloadTest, public ::testing::WithParamInterface<FrameCase> {};

// The case's frames are in place before Run starts, so what arrives comes from them rather than
// from a.jpg's content, and GetDataLen must equal the bytes kept.
TEST_P(DownloadFrames, KeepTheFilesBytes)
{
    StartAll();
    frames_ = GetParam().frames;
    EXPECT_EQ(Run(Task(&sc_, "/snap/a.jpg")), 0);
    ASSERT_EQ(got_.Calls(), 1);
    EXPECT_EQ(got_.data, GetParam().want);
    EXPECT_EQ(download_.GetDataLen(), GetParam().want.size());
}

// Twelve bytes, the head length of type 3 frames; the cases also use it to pad other frames past
// the channel's 12-byte drop.
const std::string kBlock(12, '\x01');

// Traces: a type 6 frame of exactly 20 bytes keeps nothing, and one of 24 keeps "tail"; kBlock +
// "abc" is 15 bytes, under type 6's 20, so only the following type 3 "x" survives; "short" is 5
// bytes and dropped; type 2 keeps all 15 bytes including kBlock; with no frames the callback still
// fires once, with empty data.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadFrames,
                         ::testing::Values(
                             // Type 3 carries a 12-byte head: two frames of 100 bytes give 176.
                             FrameCase{"TwoType3Frames",
                                       {Frame(3, kBlock + Pattern(88)), Frame(3, kBlock + Pattern(88))},
                                       Pattern(88) + Pattern(88)},
                             FrameCase{"Type6FrameOfItsHeadOnly", {Frame(6, std::string(20, '\x02'))}, ""},
                             FrameCase{
                                 "Type6KeepsWhatFollows20Bytes", {Frame(6, std::string(20, '\x02') + "tail")}, "tail"},
                             // Frames shorter than their head add nothing (under 12 bytes the
                             // channel drops them itself).
                             FrameCase{"Type6UnderItsHead", {Frame(6, kBlock + "abc"), Frame(3, kBlock + "x")}, "x"},
                             FrameCase{"Type3UnderItsHead", {Frame(3, "short"), Frame(3, kBlock + "y")}, "y"},
                             FrameCase{"Type2KeepsAllItsBytes", {Frame(2, kBlock + "all")}, kBlock + "all"},
                             FrameCase{"EmptyFirstFrame", {}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the requests of each storage ---------------------------------------------------------

TEST_F(DownloadTest, PlatformFileTokenPairThenPushRequest)
{
    StartAll();
    _TDownloadTaskInfo task = Task(&sc_, "/rec/r.mp4");
    // Bytes 10 to 109 of the pattern must arrive, and the push text must carry these numbers.
    task.nOffset = 10;
    task.nLength = 100;
    EXPECT_EQ(Run(task), 0);
    ASSERT_EQ(got_.Calls(), 1);
    EXPECT_EQ(got_.data, Pattern(5000).substr(10, 100));

    // TokenNum="1" is asked, yet two tokens come back: the server issues one pair per request.
    const auto pair = Sent("C_SCHEDULER_RequestTokenPair");
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_EQ(pair[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                       "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                       "\t\t<Res Type=\"ST\" Idx=\"0\" OptID=\"C_SCHEDULER_RequestTokenPair\">\r\n"
                       "\t\t\t<Param TokenNum=\"1\"></Param>\r\n"
                       "\t\t</Res>\r\n"
                       "\t</C>\r\n"
                       "</M>\r\n");
    const auto tokens = server_->issuedTokens();
    ASSERT_EQ(tokens.size(), 2u);
    const auto push = Sent("CTL_SC_DownLoadFile");
    ASSERT_EQ(push.size(), 1u);
    // Exact text, so Param attributes must stay in this order, IP, Length, Name, Offset, Port,
    // Token, with Port taken from the running relay and Token the pair's first token.
    EXPECT_EQ(push[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                       "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                       "\t\t<Res Type=\"SC\" Idx=\"0\" OptID=\"CTL_SC_DownLoadFile\">\r\n"
                       "\t\t\t<Param IP=\"127.0.0.1\" Length=\"100\" Name=\"/rec/r.mp4\" Offset=\"10\" Port=\"" +
                           std::to_string(relay_->port()) + "\" Token=\"" + tokens[0] +
                           "\"></Param>\r\n"
                           "\t\t</Res>\r\n"
                           "\t</C>\r\n"
                           "</M>\r\n");
    const auto all = server_->received();
    // The last two requests are the token pair to the scheduler and then the push to S1, in that
    // order.
    EXPECT_EQ(all[all.size() - 2].requestKind, NC_DST_SCHEDULER);
    EXPECT_EQ(all.back().requestKind, NC_DST_PU);
    EXPECT_EQ(all.back().destination, "S1");
    // The relay pushed for the first token of the pair.
    ASSERT_EQ(relay_->sessions().size(), 1u);
    EXPECT_EQ(relay_->sessions()[0].token, tokens[0]);
}

TEST_F(DownloadTest, StorageTypeChoosesTheRequest)
{
    StartAll();
    struct Case {
        TPUResourceInfo* storage;
        std::string file;
        const char* optId;
        std::string want;
    };
    // Both runs share download_ and got_: Res Type follows the storage's strPUResType (SC, then
    // SG), and the callback count reaches 2 only after the second run.
    for (const Case& c : {Case{&sc_, "/snap/a.jpg", "CTL_SC_DownLoadFile", "platform picture"},
                          Case{&sg_, "/sd/b.jpg", "CTL_SG_FAT32DownLoadFile_PushMode", "card picture"}}) {
        SCOPED_TRACE(c.optId);
        EXPECT_EQ(Run(Task(c.storage, c.file)), 0);
        const auto sent = Sent(c.optId);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("<Res Type=\"" + c.storage->strPUResType + "\" Idx=\"0\""), std::string::npos);
        EXPECT_NE(sent[0].find(" Length=\"-1\" Name=\"" + c.file + "\" Offset=\"0\" "), std::string::npos);
        EXPECT_EQ(got_.data, c.want);
    }
    EXPECT_EQ(got_.Calls(), 2);
}

TEST_F(DownloadTest, CefsPushAsksTokenPairThenPushes)
{
    StartAll();
    // The time text of kSnapTime plus "_07.jpg" is the only form of name accepted for CEFS tasks.
    const std::string name = CefsTimeText(kSnapTime) + "_07.jpg";
    EXPECT_EQ(name, "20231115061500_07.jpg");
    EXPECT_EQ(Run(Task(&cefs_, name, true, 2)), 0);
    ASSERT_EQ(got_.Calls(), 1);
    EXPECT_EQ(got_.data, "cefs picture");
    const auto push = Sent("CTL_SG_CEFSDownLoadSnapshot_PushMode");
    ASSERT_EQ(push.size(), 1u);
    // Time goes out as kSnapTime's seconds, NoInSecond and ResIdx are those from the name and
    // task, and, as with the platform push, the pair's first token is used.
    EXPECT_NE(push[0].find("<Param IP=\"127.0.0.1\" NoInSecond=\"7\" Port=\"" + std::to_string(relay_->port()) +
                           "\" ResIdx=\"2\" Time=\"1700000100\" Token=\"" + server_->issuedTokens()[0] + "\">"),
              std::string::npos)
        << push[0];
    EXPECT_EQ(Sent("C_SCHEDULER_RequestTokenPair").size(), 1u);
    // The push goes to the CEFS camera itself, not to the storage unit.
    EXPECT_EQ(server_->received().back().destination, "C1");
}

TEST_F(DownloadTest, FailingTokenPairStopsThePush)
{
    StartAll();
    standin::ResponseResource refused;
    refused.type = "ST";
    refused.error = 7;
    // An error of 7 in the scheduler's ST resource becomes the start's result for both kinds of
    // storage, and no push follows it.
    server_->setCommandReply("C_SCHEDULER_RequestTokenPair", standin::AccessServer::commonResponse(0, {refused}));
    EXPECT_EQ(Run(Task(&cefs_, "20231115061500_07.jpg", true, 2)), 7);
    EXPECT_TRUE(Sent("CTL_SG_CEFSDownLoadSnapshot_PushMode").empty());
    EXPECT_EQ(Run(Task(&sc_, "/snap/a.jpg")), 7);
    EXPECT_TRUE(Sent("CTL_SC_DownLoadFile").empty());
    EXPECT_EQ(got_.Calls(), 0);
}

TEST_F(DownloadTest, CefsPullAfterADeviceLoginSendsOnlyThePull)
{
    standin::PlatformModel m = DownloadModel();
    m.devicePuid = "C1";
    StartAll(m, 0);
    // Counted after the login, so the single extra request must be the pull: no token pair, and no
    // IP, Port or Token in its Param.
    const std::size_t before = RequestCount();
    EXPECT_EQ(Run(Task(&cefs_, "20231115061500_07.jpg", true, 2)), 0);
    ASSERT_EQ(got_.Calls(), 1);
    EXPECT_EQ(got_.data, "cefs picture");
    const auto all = server_->received();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                               "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                               "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                               "\t\t<Res Type=\"SG\" Idx=\"0\" OptID=\"CTL_SG_CEFSDownLoadSnapshot_PullMode\">\r\n"
                               "\t\t\t<Param NoInSecond=\"7\" ResIdx=\"2\" Time=\"1700000100\"></Param>\r\n"
                               "\t\t</Res>\r\n"
                               "\t</C>\r\n"
                               "</M>\r\n");
}

TEST_F(DownloadTest, ResultErrorOfTheRequestEndsWithoutCallback)
{
    StartAll();
    standin::ResponseResource refused;
    refused.type = "SC";
    refused.error = 12;
    // An error of 12 in the SC resource of the push reply becomes the result, with no callback.
    server_->setCommandReply("CTL_SC_DownLoadFile", standin::AccessServer::commonResponse(0, {refused}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run(Task(&sc_, "/snap/a.jpg")), 12);
    const std::string console = testing::internal::GetCapturedStdout();
    // The reading path must also report its failed frame read on stdout, which is captured here.
    EXPECT_NE(console.find("ReadFrame error-----------++++-1\r\n"), std::string::npos) << console;
    EXPECT_EQ(got_.Calls(), 0);
}

TEST_F(DownloadTest, MissingFileGetsTheStoragesError)
{
    standin::PlatformModel m = DownloadModel();
    // The server answers with this error for a file it does not hold; "_01" asks a second no
    // stored file has.
    m.missingFileError = 44;
    StartAll(m);
    EXPECT_EQ(Run(Task(&sc_, "/snap/none.jpg")), 44);
    EXPECT_EQ(Run(Task(&cefs_, "20231115061501_07.jpg", true, 2)), 44);
    EXPECT_EQ(got_.Calls(), 0);
}

// optId is the request whose reply carries no resource, cefs picks the CEFS task over the FAT32
// one, and platformFlag 0 gives the pull path.
struct NoResultCase {
    const char* name;
    const char* optId;
    bool cefs;
    uint8_t platformFlag;
};

class DownloadWithoutResult : public DownloadTest, public ::testing::WithParamInterface<NoResultCase> {};

TEST_P(DownloadWithoutResult, Gives9005)
{
    const NoResultCase& c = GetParam();
    StartAll(DownloadModel(), c.platformFlag);
    // A reply with no resource at all must give KWY_ERR_BAD_RESPONSE, whichever request of the
    // download it answers.
    server_->setCommandReply(c.optId, standin::AccessServer::commonResponse(0, {}));
    EXPECT_EQ(Run(c.cefs ? Task(&cefs_, "20231115061500_07.jpg", true, 2) : Task(&sg_, "/sd/b.jpg")),
              KWY_ERR_BAD_RESPONSE);
    EXPECT_EQ(got_.Calls(), 0);
}

// The TokenPair row runs the FAT32 task, so a FAT32 push also asks for a token pair first.
INSTANTIATE_TEST_SUITE_P(Replies, DownloadWithoutResult,
                         ::testing::Values(NoResultCase{"TokenPair", "C_SCHEDULER_RequestTokenPair", false, 1},
                                           NoResultCase{"Fat32", "CTL_SG_FAT32DownLoadFile_PushMode", false, 1},
                                           NoResultCase{"Pull", "CTL_SG_CEFSDownLoadSnapshot_PullMode", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, PlatformReplyWithoutResultGives9005)
{
    StartAll();
    server_->setCommandReply("CTL_SC_DownLoadFile", standin::AccessServer::commonResponse(0, {}));
    EXPECT_EQ(Run(Task(&sc_, "/snap/a.jpg")), KWY_ERR_BAD_RESPONSE);
}

TEST_F(DownloadTest, CefsNameNotOfTheFormIsRefusedBeforeSending)
{
    StartAll();
    download_.SetCallBack(Received::OnFile, &got_);
    const std::size_t before = RequestCount();
    // The accepted names have 14 digits, "_", two digits and ".jpg"; each refused one breaks one
    // part: empty, 13 digits, "-" for "_", one-digit second, a letter among the digits, or a path.
    for (const char* name : {"", "2023111506150_07.jpg", "20231115061500-07.jpg", "20231115061500_7.jpg",
                             "2023111506150x_07.jpg", "../../etc/passwd"}) {
        SCOPED_TRACE(name);
        _TDownloadTaskInfo task = Task(&cefs_, name, true, 2);
        EXPECT_EQ(download_.StartDownloadFile(&task), KWY_ERR_BAD_REQUEST);
        EXPECT_FALSE(download_.IsDownloading());
    }
    // A null storage and a null task are refused the same way, and none of these starts sends a
    // request.
    _TDownloadTaskInfo none = Task(nullptr, "/snap/a.jpg");
    EXPECT_EQ(download_.StartDownloadFile(&none), KWY_ERR_BAD_REQUEST);
    EXPECT_EQ(download_.StartDownloadFile(nullptr), KWY_ERR_BAD_REQUEST);
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(DownloadTest, ConnectFailureIsTheResult)
{
    StartAll();
    // The server keeps handing out the stopped relay's port, so the connect fails and its negative
    // result is returned.
    const uint16_t gone = relay_->port();
    relay_->stop();
    server_->setRelay("127.0.0.1", gone);
    const int r = Run(Task(&sc_, "/snap/a.jpg"));
    EXPECT_LT(r, 0);
    EXPECT_EQ(got_.Calls(), 0);
}

// ---- downloads that end without a callback ----------------------------------------------------

TEST_F(DownloadTest, FileOverThreeMiBFails)
{
    standin::PlatformModel m = DownloadModel();
    // One file of exactly the buffer size and one a byte over it, sent in 64 KiB chunks.
    m.storage[0].files.push_back(Stored(0, false, "/rec/", "full.mp4", Pattern(KWY_DOWNLOAD_BUFFER_SIZE)));
    m.storage[0].files.push_back(Stored(0, false, "/rec/", "over.mp4", Pattern(KWY_DOWNLOAD_BUFFER_SIZE + 1)));
    standin::MediaRelayConfig rc = Burst();
    rc.downloadChunk = 64 * 1024;
    StartAll(m, 1, rc);
    EXPECT_EQ(Run(Task(&sc_, "/rec/full.mp4")), 0);
    ASSERT_EQ(got_.Calls(), 1);
    EXPECT_EQ(got_.data.size(), KWY_DOWNLOAD_BUFFER_SIZE);
    // The oversized file still returns 0 from the start, but it brings no second callback, and the
    // kept length never passes the buffer.
    EXPECT_EQ(Run(Task(&sc_, "/rec/over.mp4")), 0);
    EXPECT_EQ(got_.Calls(), 1);
    EXPECT_LE(download_.GetDataLen(), KWY_DOWNLOAD_BUFFER_SIZE);
}

TEST_F(DownloadTest, RelayClosingMidFileGivesNoCallback)
{
    standin::MediaRelayConfig rc = Burst();
    // With 500-byte chunks the relay closes partway through r.mp4's 5000 bytes; the 2500 counted
    // stay readable, yet no callback fires.
    rc.downloadChunk = 500;
    rc.downloadFault = standin::DownloadFault::CloseMidFile;
    StartAll(DownloadModel(), 1, rc);
    EXPECT_EQ(Run(Task(&sc_, "/rec/r.mp4")), 0);
    EXPECT_EQ(got_.Calls(), 0);
    EXPECT_EQ(download_.GetDataLen(), 2500u);
}

TEST_F(DownloadTest, StartWhileDownloadingAndDeletingARunningDownload)
{
    standin::MediaRelayConfig rc = Burst();
    // NoEnd sends all 5000 bytes but no end mark, so the download stays running for the rest of
    // the test.
    rc.downloadFault = standin::DownloadFault::NoEnd;
    StartAll(DownloadModel(), 1, rc);
    auto d = std::make_unique<CFileDownload>();
    d->SetCallBack(Received::OnFile, &got_);
    _TDownloadTaskInfo task = Task(&sc_, "/rec/r.mp4");
    ASSERT_EQ(d->StartDownloadFile(&task), 0);
    EXPECT_TRUE(d->IsDownloading());
    // Progress may be read from any thread while the reading thread writes.
    uint32_t seen = 0;
    // Polls for up to about four seconds; seen is written only here and read after the join.
    std::thread reader([&] {
        for (int i = 0; i < 2000 && seen < 5000; ++i) {
            seen = d->GetDataLen();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    reader.join();
    EXPECT_EQ(seen, 5000u);
    const std::size_t before = RequestCount();
    // A second start while one runs returns -1 and sends nothing.
    EXPECT_EQ(d->StartDownloadFile(&task), -1);
    EXPECT_EQ(RequestCount(), before);
    d.reset();  // stops and joins the reading thread
    EXPECT_EQ(got_.Calls(), 0);
    // The relay must see its single session closed once the download is destroyed.
    EXPECT_TRUE(relay_->waitFor([](const auto& s) { return s.size() == 1 && !s[0].open; }, std::chrono::seconds(5)));
}

// ---- a start given up -------------------------------------------------------------------------------

class EndOnTheWireDownload : public DownloadTest {};

// A start whose list closed ends at once wherever it waits: for the token pair, for the
// storage unit's answer to the push, or for a relay that never answers its connect. It
// opens nothing and calls nothing back. While it waits it holds up no other request: a
// camera's own request is answered meanwhile.
TEST_F(EndOnTheWireDownload, AGivenUpStartEndsAtOnceWhereverItWaits)
{
    standin::MediaRelayConfig rc = Burst();
    // The relay never answers a connect, which is where the third row waits.
    rc.fault = standin::RelayFault::SilentBeforeStatus;
    StartAll(DownloadModel(), 1, rc);
    const struct {
        const char* name;
        std::set<std::string> unanswered;
    } rows[] = {
        {"the token pair", {"C_SCHEDULER_RequestTokenPair"}},
        {"the storage unit's push", {"CTL_SC_DownLoadFile"}},
        {"the relay's connect", {}},
    };
    for (const auto& row : rows) {
        // Each row leaves one request unanswered, or none for the relay row; the faults are
        // cleared again at its end.
        standin::AccessFaults faults;
        faults.unansweredOptIds = row.unanswered;
        server_->setFaults(faults);
        const std::size_t requests = RequestCount();
        const std::size_t connects = relay_->sessions().size();
        CFileDownload d;
        d.SetCallBack(Received::OnFile, &got_);
        _TDownloadTaskInfo task = Task(&sc_, "/rec/r.mp4");
        std::atomic<bool> started{false};
        std::atomic<int> result{0};
        // Started on its own thread because the start blocks where the row says until Cancel.
        std::thread start([&] {
            result = d.StartDownloadFile(&task);
            started = true;
        });
        // Waiting where the row says.
        EXPECT_TRUE(kvtest::eventually([&] {
            return row.unanswered.empty() ? relay_->sessions().size() > connects
                                          : !Sent(*row.unanswered.begin()).empty() && RequestCount() > requests;
        })) << row.name;
        TCUCommonMsgRspFrame rsp;
        // A camera request to F1 made during that wait must still be answered with 0.
        EXPECT_EQ(CCU_NC::Instance()->DoCommonRequest(NC_DST_PU, "F1",
                                                      OneResourceRequest("C", "IV", 0, "C_IV_StartKeyFrame"), rsp),
                  0)
            << row.name;
        EXPECT_FALSE(started) << row.name << ": the other request waited for the download's";
        // Cancel has to free the blocked start, which then returns KWY_ERR_STREAM_REMOVED.
        d.Cancel();
        EXPECT_TRUE(kvtest::eventually([&] { return started.load(); })) << row.name;
        start.join();
        EXPECT_EQ(result, KWY_ERR_STREAM_REMOVED) << row.name;
        EXPECT_TRUE(WaitEnded(d)) << row.name;
        server_->setFaults({});
    }
    EXPECT_EQ(got_.Calls(), 0);
    // Nothing was asked after a start gave up: one token pair and one push a row at most.
    EXPECT_EQ(Sent("C_SCHEDULER_RequestTokenPair").size(), 3u);
    EXPECT_EQ(Sent("CTL_SC_DownLoadFile").size(), 2u);
}

// ---- the demo platform's files, end to end --------------------------------------------------------

std::string StoredBytes(const std::string& name)
{
    // A file that cannot be opened gives an empty string, which the size check in the test
    // catches.
    std::ifstream f(std::string(KV_STANDIN_STORAGE_DIR) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(DownloadTest, DemoFilesArriveByteEqual)
{
    StartAll(standin::demoPlatform());
    TPUResourceInfo csu = Camera("151000000000000900", 0, "SC");
    TPUResourceInfo card = Camera("151000000000000001", 0, "SG");
    TPUResourceInfo cefs = Camera("151000000000000002", 0, "SG");
    struct Case {
        const char* name;
        _TDownloadTaskInfo task;
        std::string file;
    };
    // Each task is paired with the file on disk whose bytes it must bring back.
    const std::vector<Case> cases = {
        {"PlatformSnapshot", Task(&csu, "/snapshot/151000000000000001/0/20231114221500.jpg"), "yellow.jpg"},
        {"PlatformRecording", Task(&csu, "/record/151000000000000001/0/20231114221320.mp4"), "red.mp4"},
        {"CardSnapshot", Task(&card, "/sd/snapshot/20231114221600.jpg"), "white.jpg"},
        {"CardRecording", Task(&card, "/sd/record/20231114221320.mp4"), "blue.mp4"},
        {"CefsPush", Task(&cefs, "20231115061500_00.jpg", true, 0), "orange.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = StoredBytes(c.file);
        ASSERT_GT(want.size(), 100u);
        // Cleared so a run that never calls back cannot pass on the previous file's bytes.
        got_.data.clear();
        EXPECT_EQ(Run(c.task), 0);
        // Compared with == so a mismatch prints sizes rather than binary content.
        EXPECT_TRUE(got_.data == want) << got_.data.size() << " bytes, want " << want.size();
    }
    EXPECT_EQ(got_.Calls(), static_cast<int>(cases.size()));
}

TEST_F(DownloadTest, DemoCefsPullArrivesByteEqual)
{
    // With the login on the CEFS camera and flag 0 the pull path is taken, so no token pair may be
    // asked.
    standin::PlatformModel m = standin::demoPlatform();
    m.devicePuid = "151000000000000002";  // the login reaches the CEFS camera
    StartAll(m, 0);
    TPUResourceInfo cefs = Camera("151000000000000002", 0, "SG");
    EXPECT_EQ(Run(Task(&cefs, "20231115061500_01.jpg", true, 0)), 0);
    ASSERT_EQ(got_.Calls(), 1);
    EXPECT_TRUE(got_.data == StoredBytes("purple.jpg"));
    EXPECT_TRUE(Sent("C_SCHEDULER_RequestTokenPair").empty());
}

// A CEFS download reads the login record under the lock of the platform calls, which a
// sign-out frees the record under: a download asked while a tree reader holds the lock
// and a sign-out waits behind it comes after that sign-out, finds no login (9003) and
// asks the platform nothing.
using LeaveAndCloseCefsDownload = DownloadTest;

TEST_F(LeaveAndCloseCefsDownload, ADownloadAskedBehindASignOutFindsNoLogin)
{
    StartAll();
    std::atomic<bool> readerDone{false};
    std::atomic<bool> release{false};
    // Holds the tree read lock until release is set, so the sign-out behind it has to wait.
    std::thread reader([&] {
        TreeReadLock reading;
        readerDone = true;
        kvtest::eventually([&] { return release.load(); });
    });
    ASSERT_TRUE(kvtest::eventually([&] { return readerDone.load(); }));
    std::thread signOut([] { KWY_Logout(); });
    // One waiter is the sign-out; the download started next should make it two.
    ASSERT_TRUE(kvtest::eventually([] { return SdkPlatformCalls().waiting() == 1; }));
    // Starts at a value no start returns, so an unset result cannot pass for KWY_ERR_NO_CHANNEL.
    std::atomic<int> result{-12345};
    std::atomic<bool> answered{false};
    std::thread download([&] {
        _TDownloadTaskInfo task = Task(&cefs_, "20231115061500_07.jpg", true, 2);
        download_.SetCallBack(Received::OnFile, &got_);
        result = download_.StartDownloadFile(&task);
        answered = true;
    });
    // Behind the sign-out, or (reading the record unlocked) answered at once.
    const bool queued =
        kvtest::eventually([&] { return SdkPlatformCalls().waiting() == 2 || answered.load(); }) && !answered;
    release = true;
    reader.join();
    signOut.join();
    download.join();
    EXPECT_TRUE(queued) << "the download read the login record while a sign-out waited to free it";
    EXPECT_EQ(result.load(), KWY_ERR_NO_CHANNEL);
    EXPECT_TRUE(WaitEnded(download_));
    EXPECT_EQ(got_.Calls(), 0);
    EXPECT_TRUE(Sent("C_SCHEDULER_RequestTokenPair").empty()) << "nothing asked of the platform after its sign-out";
    EXPECT_TRUE(Sent("CTL_SG_CEFSDownLoadSnapshot_PushMode").empty());
}

}  // namespace
