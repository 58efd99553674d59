// Record, snapshot and GPS search: the byte-exact platform and device
// requests, files filed per camera, the reply-reading rules of the search
// (dropped early records, carried attributes, result errors), the kinds that
// send nothing, the platform GPS search through the storage unit, and a search
// given up while a storage unit or device keeps it waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Tests/KWYLib/PlatformFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/StillChannelClock.h"

using namespace omtx2_sdk;
using namespace sdktest;

namespace {

// The search window is kEnd − kBegin = 3600 seconds. Every file and GPS sample below is placed at
// an offset from kBegin.
constexpr uint32_t kBegin = 1700000000;
constexpr uint32_t kEnd = 1700003600;

// The size is derived from the start: a file beginning at kBegin gets 1000 + kBegin % 100 = 1000 +
// 0 = 1000, which the first test checks. onDevice picks whether the device search returns the file
// or the platform search does.
standin::StoredFile File(int type, bool device, const std::string& name, uint32_t begin, uint32_t end,
                         const std::string& id)
{
    standin::StoredFile f;
    f.type = type;
    f.onDevice = device;
    f.name = name;
    f.path = "/rec/";
    f.begin = begin;
    f.end = end;
    f.size = 1000 + begin % 100;
    f.id = id;
    f.reason = "plan";
    return f;
}

// Only P1 has platform records R1 and R2, the snapshot S1 (type 1) and the device file d.avi with
// an empty ID. P2 has a single record, R3, under index 1. The GPS track's third sample lies after
// kEnd.
standin::PlatformModel Model()
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    m.root.pus = {"P1", "P2", "CSU1"};
    m.pus = {Pu("P1", "Front", "WENC", {Res("IV", 0, "Front"), Res("GPS", 0, "Pos")}),
             Pu("P2", "Back", "WENC", {Res("IV", 1, "Back")}), Pu("CSU1", "Store", "CSU", {Res("SC", 0, "Disk")})};
    // P1 reports a non-CEFS file system, and the CEFS-kind tests rely on that.
    m.pus[0].fileSystem = "FAT32";
    standin::CameraStorage p1;
    p1.puid = "P1";
    p1.idx = 0;
    p1.files = {
        File(0, false, "a.mp4", kBegin, kBegin + 600, "R1"), File(0, false, "b.mp4", kBegin + 600, kBegin + 1200, "R2"),
        File(1, false, "s.jpg", kBegin + 60, kBegin + 60, "S1"), File(0, true, "d.avi", kBegin + 30, kBegin + 90, "")};
    standin::CameraStorage p2;
    p2.puid = "P2";
    p2.idx = 1;
    p2.files = {File(0, false, "c.mp4", kBegin + 300, kBegin + 900, "R3")};
    m.storage = {p1, p2};
    standin::GpsTrack track;
    track.puid = "P1";
    track.idx = 0;
    track.samples = {{kBegin, "31.820591", "117.227239", "0.0", "0.0", "28.0"},
                     {kBegin + 60, "31.821003", "117.228114", "36.5", "62.5", "29.5"},
                     {kEnd + 60, "31.9", "117.3", "1.0", "1.0", "1.0"}};
    m.gps = {track};
    return m;
}

class SearchTest : public PlatformFixture {
public:
    // The resource pointers are borrowed, not copied: the callers pass the addresses of their own
    // locals, which must outlive the search.
    _TSearchCondition Condition(std::vector<TPUResourceInfo*> res)
    {
        _TSearchCondition c;
        c.vctRes = std::move(res);
        c.uBeginTime = kBegin;
        c.uEndTime = kEnd;
        c.strLogicMode = "OR";
        return c;
    }
    // A single search object per test, so later calls in the same test reuse it, and that includes
    // any given-up state.
    CCSearch search_;
};

// ---- requests ---------------------------------------------------------------------

TEST_F(SearchTest, TwoCameraPlatformSearchIsByteExactAndFilesPerCamera)
{
    Start(Model());
    TPUResourceInfo p1 = Camera("P1", 0);
    TPUResourceInfo p2 = Camera("P2", 1);
    _TSearchCondition c = Condition({&p1, &p2});
    std::vector<_TPUResFileInfo> results;
    // The offset 0 and the count 100 come out unchanged as Offset and Count in the request's
    // Param. Attributes appear in name order, as the expected text below shows.
    ASSERT_EQ(search_.StartSearch(&c, results, kSearchPlatformRecords, nullptr, 0, 100), 0);
    const auto msg = server_->received().back();
    EXPECT_EQ(msg.requestKind, NC_DST_CSS);
    // Platform searches carry no destination; they are routed by the NC_DST_CSS request kind
    // alone.
    EXPECT_EQ(msg.destination, "");
    EXPECT_EQ(msg.text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                        "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                        "\t\t<Res Type=\"ST\" Idx=\"0\" OptID=\"C_CSS_QueryStorageFiles\">\r\n"
                        "\t\t\t<Param Begin=\"1700000000\" Count=\"100\" End=\"1700003600\" Offset=\"0\" "
                        "Type=\"0\"></Param>\r\n"
                        "\t\t</Res>\r\n"
                        "\t</C>\r\n"
                        "\t<OSets>\r\n"
                        "\t\t<Res OType=\"201\" OID=\"P1\" Type=\"IV\" Idx=\"0\"></Res>\r\n"
                        "\t\t<Res OType=\"201\" OID=\"P2\" Type=\"IV\" Idx=\"1\"></Res>\r\n"
                        "\t</OSets>\r\n"
                        "</M>\r\n");
    // Two cameras, two entries, each with its own files.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].strPUID, "P1");
    EXPECT_EQ(results[0].nResIdx, 0);
    ASSERT_EQ(results[0].vctFileInfo.size(), 2u);
    EXPECT_EQ(results[0].vctFileInfo[0].strFileName, "a.mp4");
    EXPECT_EQ(results[0].vctFileInfo[0].strStartTime, "1700000000");
    EXPECT_EQ(results[0].vctFileInfo[0].strEndTime, "1700000600");
    EXPECT_EQ(results[0].vctFileInfo[0].strID, "R1");
    EXPECT_EQ(results[0].vctFileInfo[0].strFilePath, "/rec/");
    EXPECT_EQ(results[0].vctFileInfo[0].uiFileSize, 1000u);
    EXPECT_EQ(results[0].vctFileInfo[1].strID, "R2");
    // Results read from the platform are not flagged as CEFS.
    EXPECT_FALSE(results[0].bCefs);
    EXPECT_EQ(results[1].strPUID, "P2");
    EXPECT_EQ(results[1].nResIdx, 1);
    ASSERT_EQ(results[1].vctFileInfo.size(), 1u);
    EXPECT_EQ(results[1].vctFileInfo[0].strID, "R3");

    // Snapshots of the same cameras: the list is appended to, never cleared.
    ASSERT_EQ(search_.StartSearch(&c, results, kSearchPlatformPictures, nullptr, 0, 100), 0);
    EXPECT_NE(server_->received().back().text.find("Type=\"1\"></Param>"), std::string::npos);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].vctFileInfo.size(), 3u);
    EXPECT_EQ(results[0].vctFileInfo[2].strID, "S1");
}

// Without cameras the request has no OSets element at all, but it is still sent, exactly once.
TEST_F(SearchTest, PlatformSearchWithoutCamerasGoesWithoutObjectSet)
{
    Start(Model());
    _TSearchCondition c = Condition({});
    std::vector<_TPUResFileInfo> results;
    const std::size_t before = RequestCount();
    ASSERT_EQ(search_.StartSearch(&c, results, kSearchPlatformPictures, nullptr, 0, 100), 0);
    ASSERT_EQ(RequestCount(), before + 1);
    const auto msg = server_->received().back();
    EXPECT_EQ(msg.requestKind, NC_DST_CSS);
    EXPECT_EQ(msg.text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                        "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                        "\t\t<Res Type=\"ST\" Idx=\"0\" OptID=\"C_CSS_QueryStorageFiles\">\r\n"
                        "\t\t\t<Param Begin=\"1700000000\" Count=\"100\" End=\"1700003600\" Offset=\"0\" "
                        "Type=\"1\"></Param>\r\n"
                        "\t\t</Res>\r\n"
                        "\t</C>\r\n"
                        "</M>\r\n");
}

TEST_F(SearchTest, DeviceSearchIsByteExact)
{
    Start(Model());
    TPUResourceInfo p1 = Camera("P1", 0);
    _TSearchCondition c = Condition({&p1});
    std::vector<_TPUResFileInfo> results;
    // A device search goes as NC_DST_PU to the PUID of the camera in the condition and uses the SG
    // resource's C_SG_QueryRecordFiles; the LogicMode from the condition is carried along.
    ASSERT_EQ(search_.StartSearchDevice(&c, results, kSearchDeviceRecords, nullptr, 0, 100), 0);
    const auto msg = server_->received().back();
    EXPECT_EQ(msg.requestKind, NC_DST_PU);
    EXPECT_EQ(msg.destination, "P1");
    EXPECT_EQ(msg.text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                        "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                        "\t\t<Res Type=\"SG\" Idx=\"0\" OptID=\"C_SG_QueryRecordFiles\">\r\n"
                        "\t\t\t<Param BeginTime=\"1700000000\" Cnt=\"100\" EndTime=\"1700003600\" Idx=\"0\" "
                        "LogicMode=\"OR\" Offset=\"0\" Type=\"0\"></Param>\r\n"
                        "\t\t</Res>\r\n"
                        "\t</C>\r\n"
                        "</M>\r\n");
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].vctFileInfo.size(), 1u);
    // Only the file marked onDevice comes back, and its empty ID stays empty.
    EXPECT_EQ(results[0].vctFileInfo[0].strFileName, "d.avi");
    EXPECT_EQ(results[0].vctFileInfo[0].strID, "");

    // Any kind other than 2 asks for snapshots; the index goes as a signed number.
    TPUResourceInfo neg = Camera("P1", -3);
    _TSearchCondition d = Condition({&neg});
    ASSERT_EQ(search_.StartSearchDevice(&d, results, kSearchDevicePictures, nullptr, 0, 100), 0);
    const std::string text = server_->received().back().text;
    EXPECT_NE(text.find(" Idx=\"-3\" "), std::string::npos) << text;
    EXPECT_NE(text.find(" Type=\"1\"></Param>"), std::string::npos) << text;
}

// ---- kinds and conditions that send nothing ----------------------------------------

TEST_F(SearchTest, WhatSendsNothing)
{
    Start(Model());
    TPUResourceInfo p1 = Camera("P1", 0);
    TPUResourceInfo sg = Camera("P1", 0, "SG");
    struct Case {
        const char* name;
        std::function<int(SearchTest&, std::vector<_TPUResFileInfo>&)> run;
        int result;
    };
    // Each case checks the return value, that no request is sent and that the list stays empty: a
    // device search with no camera fails with KWY_ERR_BAD_REQUEST, a device kind given no SG
    // resource returns 0, and both GPS kinds given to the record search return 0.
    std::vector<Case> cases = {
        {"NoCameraOnDevice",
         [](SearchTest& t, auto& r) {
             _TSearchCondition c = t.Condition({});
             return t.search_.StartSearchDevice(&c, r, kSearchDeviceRecords, nullptr, 0, 100);
         },
         KWY_ERR_BAD_REQUEST},
        {"CefsKindWithoutStorage",
         [&p1](SearchTest& t, auto& r) {
             _TSearchCondition c = t.Condition({&p1});
             return t.search_.StartSearch(&c, r, kSearchDeviceRecords, nullptr, 0, 100);
         },
         0},
        {"GpsKindsOnRecordSearch",
         [&p1, &sg](SearchTest& t, auto& r) {
             _TSearchCondition c = t.Condition({&p1});
             int a = t.search_.StartSearch(&c, r, kSearchPlatformGps, &sg, 0, 100);
             int b = t.search_.StartSearch(&c, r, kSearchDeviceGps, &sg, 0, 100);
             // The first non-zero status is reported, so a failure of either call shows up.
             return a != 0 ? a : b;
         },
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<_TPUResFileInfo> results;
        const std::size_t before = RequestCount();
        EXPECT_EQ(c.run(*this, results), c.result);
        EXPECT_EQ(RequestCount(), before);
        EXPECT_TRUE(results.empty());
    }
}

// A device kind with an SG resource first asks for the file-system word and then sends the
// transparent command to P1, whatever the answer; here the search returns 1.
TEST_F(SearchTest, CefsKindAsksTheFileSystemThenQueriesWhateverItSays)
{
    Start(Model());  // P1 says "FAT32" and answers no CEFS command
    TPUResourceInfo p1 = Camera("P1", 0);
    TPUResourceInfo sg = Camera("P1", 0, "SG");
    _TSearchCondition c = Condition({&p1});
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search_.StartSearch(&c, results, kSearchDeviceRecords, &sg, 0, 100), 1);
    const auto all = server_->received();
    // Comparing the received list with RequestCount shows that nothing was sent outside the
    // server's view. The last two requests are checked in order.
    ASSERT_EQ(all.size(), RequestCount());
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all[all.size() - 2].text.find("OptID=\"CFG_SG_FileSystemType\""), std::string::npos);
    EXPECT_NE(all.back().text.find("OptID=\"CTL_SG_TransparenceCom\""), std::string::npos);
    EXPECT_EQ(all.back().destination, "P1");
    // The refused camera still has its (empty) entry.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].vctFileInfo.empty());
}

// A Get-type command reads the word. It is written into the caller's string only on a reply; after
// a refusal the string keeps its earlier value.
TEST_F(SearchTest, FileSystemWord)
{
    standin::PlatformModel m = Model();
    m.pus[1].fileSystem = "CEFS";
    Start(m);
    std::string word = "unchanged";
    search_.GetFileSystemType(word, "P2");
    EXPECT_EQ(word, "CEFS");
    EXPECT_NE(Sent("CFG_SG_FileSystemType").at(0).find("<C Type=\"G\""), std::string::npos);
    word = "unchanged";
    search_.GetFileSystemType(word, "NOPE");  // the device refuses
    EXPECT_EQ(word, "unchanged");
}

// The error of the common response is returned as it is (77 here), and the caller's list is left
// empty.
TEST_F(SearchTest, PlatformRefusalIsReturnedAndNothingAppended)
{
    Start(Model());
    server_->setCommandReply("C_CSS_QueryStorageFiles", standin::AccessServer::commonResponse(77, {}));
    TPUResourceInfo p1 = Camera("P1", 0);
    _TSearchCondition c = Condition({&p1});
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search_.StartSearch(&c, results, kSearchPlatformRecords, nullptr, 0, 100), 77);
    EXPECT_TRUE(results.empty());
}

// ---- reading the reply -----------------------------------------------------------------

// A reply resource of the search: its error and records (station elements).
standin::ResponseResource Records(int error, const std::string& stations)
{
    standin::ResponseResource r;
    r.type = "IV";
    r.optId = "C_CSS_QueryStorageFiles";
    r.error = error;
    r.stations = stations;
    return r;
}

// Wraps attribute text in an empty File element, e.g. Rec("Name=\"a\"") gives <File
// Name="a"></File>.
std::string Rec(const std::string& attrs)
{
    return "<File " + attrs + "></File>";
}

// minBegin is the earliest Begin a record may have to be kept; result is the status
// ParseSearchResponse must return.
struct ParseCase {
    const char* name;
    std::vector<standin::ResponseResource> reply;
    uint32_t minBegin;
    int result;
    // Each entry as "PUID/idx:name,name".
    std::vector<std::string> entries;
};

// Lets the test output print the case by its name instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Flattens the results for comparison: P1 index 2 with files a and b, both of reason r, becomes
// "P1/2:a(r),b(r)"; a nameless index-0 entry without files becomes "/0:".
std::vector<std::string> Entries(const std::vector<_TPUResFileInfo>& results)
{
    std::vector<std::string> out;
    for (const auto& e : results) {
        std::string s = e.strPUID + "/" + std::to_string(e.nResIdx) + ":";
        for (std::size_t i = 0; i < e.vctFileInfo.size(); ++i)
            s += (i ? "," : "") + e.vctFileInfo[i].strFileName + "(" + e.vctFileInfo[i].strReason + ")";
        out.push_back(s);
    }
    return out;
}

class SearchReplies : public ::testing::TestWithParam<ParseCase> {};

// The body first goes through the common-response parser, with a length that counts the
// terminating NUL, and ParseSearchResponse then reads the parsed resources.
TEST_P(SearchReplies, AreFiledPerCamera)
{
    const ParseCase& c = GetParam();
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    const std::string body = standin::AccessServer::commonResponse(0, c.reply);
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.c_str(), body.size() + 1), 0);
    CCSearch search;
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search.ParseSearchResponse(rsp.vctDstRes, results, kSearchPlatformRecords, c.minBegin), c.result);
    EXPECT_EQ(Entries(results), c.entries);
}

// Rules the cases show: a record without PUID, ResIdx or Reason takes the previous record's
// values, even when that record was dropped; a Begin below minBegin, or non-numeric like "soon",
// drops the record, while "100.9" stays; a resource whose records are all dropped still makes an
// empty "/0:" entry unless an index-0 entry exists; the last non-zero resource error is returned
// while records of good resources are still filed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchReplies,
    ::testing::Values(
        ParseCase{"NoRecords", {Records(0, "")}, 0, 0, {}},
        ParseCase{"OneCamera",
                  {Records(0, Rec("Name=\"a\" Begin=\"10\" PUID=\"P1\" ResIdx=\"2\" Reason=\"r\"") +
                                  Rec("Name=\"b\" Begin=\"20\""))},
                  0,
                  0,
                  {"P1/2:a(r),b(r)"}},
        ParseCase{"TwoCamerasTwoEntries",
                  {Records(0, Rec("Name=\"a\" Begin=\"10\" PUID=\"P1\" ResIdx=\"0\"")),
                   Records(0, Rec("Name=\"b\" Begin=\"10\" PUID=\"P2\" ResIdx=\"0\""))},
                  0,
                  0,
                  {"P1/0:a()", "P2/0:b()"}},
        ParseCase{"SameCameraInTwoResourcesOneEntry",
                  {Records(0, Rec("Name=\"a\" Begin=\"10\" PUID=\"P1\" ResIdx=\"3\"")),
                   Records(0, Rec("Name=\"b\" Begin=\"10\" PUID=\"P1\" ResIdx=\"3\""))},
                  0,
                  0,
                  {"P1/3:a(),b()"}},
        ParseCase{"EarlyRecordsAreDropped",
                  {Records(0, Rec("Name=\"early\" Begin=\"99\" PUID=\"P1\"") + Rec("Name=\"exact\" Begin=\"100\"") +
                                  Rec("Name=\"text\" Begin=\"soon\"") + Rec("Name=\"late\" Begin=\"100.9\""))},
                  100,
                  0,
                  {"P1/0:exact(),late()"}},
        ParseCase{"AllDroppedStillMakesTheEntry", {Records(0, Rec("Name=\"early\" Begin=\"5\""))}, 100, 0, {"/0:"}},
        ParseCase{"AllDroppedTwiceOneEntry",
                  {Records(0, Rec("Name=\"early\" Begin=\"5\"")), Records(0, Rec("Name=\"early\" Begin=\"6\""))},
                  100,
                  0,
                  {"/0:"}},
        ParseCase{"TheEmptyEntryTakesLaterRecordsOfNoCamera",
                  {Records(0, Rec("Name=\"early\" Begin=\"5\"")), Records(0, Rec("Name=\"a\" Begin=\"200\""))},
                  100,
                  0,
                  {"/0:a()"}},
        ParseCase{"AllDroppedAfterAnEntryOfIndex0",
                  {Records(0, Rec("Name=\"a\" Begin=\"200\" PUID=\"P1\"")), Records(0, Rec("Name=\"e\" Begin=\"5\""))},
                  100,
                  0,
                  {"P1/0:a()"}},
        ParseCase{"AllDroppedAfterAnotherIndex",
                  {Records(0, Rec("Name=\"a\" Begin=\"200\" PUID=\"P1\" ResIdx=\"2\"")),
                   Records(0, Rec("Name=\"e\" Begin=\"5\""))},
                  100,
                  0,
                  {"P1/2:a()", "/0:"}},
        ParseCase{"CamerasInterleaved",
                  {Records(0, Rec("Name=\"a\" Begin=\"1\" PUID=\"P1\" ResIdx=\"1\"") +
                                  Rec("Name=\"b\" Begin=\"1\" PUID=\"P2\" ResIdx=\"1\"") +
                                  Rec("Name=\"c\" Begin=\"1\" PUID=\"P1\" ResIdx=\"1\"") +
                                  Rec("Name=\"d\" Begin=\"1\" PUID=\"P1\" ResIdx=\"2\""))},
                  0,
                  0,
                  {"P1/1:a(),c()", "P2/1:b()", "P1/2:d()"}},
        ParseCase{"ReasonCarriesOver",
                  {Records(0, Rec("Name=\"a\" Begin=\"1\" Reason=\"alarm\"") + Rec("Name=\"b\" Begin=\"2\""))},
                  0,
                  0,
                  {"/0:a(alarm),b(alarm)"}},
        ParseCase{"ErrorThenRecords",
                  {Records(5, ""), Records(0, Rec("Name=\"a\" Begin=\"1\" PUID=\"P1\""))},
                  0,
                  5,
                  {"P1/0:a()"}},
        ParseCase{"LaterGoodResourceKeepsTheError",
                  {Records(0, Rec("Name=\"a\" Begin=\"1\" PUID=\"P1\"")), Records(6, ""),
                   Records(0, Rec("Name=\"b\" Begin=\"1\" PUID=\"P1\""))},
                  0,
                  6,
                  {"P1/0:a(),b()"}},
        ParseCase{"TwoErrorsAroundAGoodResourceGiveTheLast",
                  {Records(5, ""), Records(0, Rec("Name=\"a\" Begin=\"1\" PUID=\"P1\"")), Records(6, "")},
                  0,
                  6,
                  {"P1/0:a()"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply whose first result resource holds only a recording that began before the chosen
// start, and whose second holds the camera's records: the entry made for the first takes
// the camera's records and its name, so the first entry (the one the screens read) holds
// them; a caller's empty entry is taken the same way, an entry of a camera never.
class RoundFaultsSearch : public SearchTest {};

// The first resource's only record begins 60 seconds before kBegin and is dropped, yet it leaves
// an empty entry, which the second resource's P1/1 records then take over.
TEST_F(RoundFaultsSearch, AnEarlierRecordingAloneInTheFirstResourceLeavesTheCamerasRecordsFirst)
{
    Start(Model());
    const std::string early =
        Rec("Name=\"early.mp4\" Begin=\"" + std::to_string(kBegin - 60) + "\" PUID=\"P1\" ResIdx=\"1\"");
    const std::string camera =
        Rec("Name=\"a.mp4\" Begin=\"" + std::to_string(kBegin + 10) + "\" PUID=\"P1\" ResIdx=\"1\"") +
        Rec("Name=\"b.mp4\" Begin=\"" + std::to_string(kBegin + 600) + "\"");
    server_->setCommandReply("C_CSS_QueryStorageFiles",
                             standin::AccessServer::commonResponse(0, {Records(0, early), Records(0, camera)}));
    TPUResourceInfo p1 = Camera("P1", 1);
    _TSearchCondition c = Condition({&p1});
    std::vector<_TPUResFileInfo> results;
    ASSERT_EQ(search_.StartSearch(&c, results, kSearchPlatformRecords, nullptr, 0, 100), 0);
    EXPECT_EQ(Entries(results), (std::vector<std::string>{"P1/1:a.mp4(),b.mp4()"}));

    // The same reply read into a list that holds an empty entry, and into one that holds a
    // camera's entry of index 0 without files.
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    const std::string body = standin::AccessServer::commonResponse(0, {Records(0, early), Records(0, camera)});
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.c_str(), body.size() + 1), 0);
    // A default entry with no PUID is taken over by the camera's records, so the list still holds
    // a single entry.
    std::vector<_TPUResFileInfo> withEmpty(1);
    EXPECT_EQ(search_.ParseSearchResponse(rsp.vctDstRes, withEmpty, kSearchPlatformRecords, kBegin), 0);
    EXPECT_EQ(Entries(withEmpty), (std::vector<std::string>{"P1/1:a.mp4(),b.mp4()"}));
    // An entry that names a camera is never taken over: P2's entry stays empty and P1/1 is
    // appended after it.
    std::vector<_TPUResFileInfo> withCamera(1);
    withCamera[0].strPUID = "P2";
    EXPECT_EQ(search_.ParseSearchResponse(rsp.vctDstRes, withCamera, kSearchPlatformRecords, kBegin), 0);
    EXPECT_EQ(Entries(withCamera), (std::vector<std::string>{"P2/0:", "P1/1:a.mp4(),b.mp4()"}));
}

// ---- GPS ------------------------------------------------------------------------------------

class GpsSearchTest : public SearchTest {
protected:
    // Reads the root domain's PUs, so that the storage unit is known.
    void ReadRoot()
    {
        // The storage unit becomes known only after the root's PU list has been read;
        // KWY_GetPUIDSets is called for that effect, and its list is thrown away.
        TDomainInfo* root = nullptr;
        ASSERT_EQ(KWY_GetDomainInfo(root), 0);
        std::vector<void*> list;
        ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    }
};

// The platform GPS search goes as NC_DST_PU to the storage unit CSU1 and uses its SC resource with
// an empty OptID. In OSets, the camera carries CType and EPID, and Cnt takes the count given (50).
TEST_F(GpsSearchTest, PlatformSamplesComeFromTheStorageUnit)
{
    Start(Model());
    ReadRoot();
    TPUResourceInfo gps = Camera("P1", 0, "GPS");
    _TSearchCondition c = Condition({&gps});
    std::vector<_TGPSDataInfo> samples;
    ASSERT_EQ(search_.StartSearchGpsData(&c, samples, kSearchPlatformGps, nullptr, 0, 50), 0);
    const auto msg = server_->received().back();
    EXPECT_EQ(msg.destination, "CSU1");
    EXPECT_EQ(msg.requestKind, NC_DST_PU);
    EXPECT_EQ(msg.text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                        "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                        "\t\t<Res Type=\"SC\" Idx=\"0\" OptID=\"\">\r\n"
                        "\t\t\t<Param BeginTime=\"1700000000\" Cnt=\"50\" EndTime=\"1700003600\" "
                        "Offset=\"0\"></Param>\r\n"
                        "\t\t</Res>\r\n"
                        "\t</C>\r\n"
                        "\t<OSets>\r\n"
                        "\t\t<Res OType=\"201\" OID=\"P1\" Type=\"GPS\" Idx=\"0\" CType=\"C\" EPID=\"E\"></Res>\r\n"
                        "\t</OSets>\r\n"
                        "</M>\r\n");
    // The sample at kEnd + 60 falls outside the window and is left out.
    ASSERT_EQ(samples.size(), 2u);  // the third lies after the range
    EXPECT_EQ(samples[0].nUTC, static_cast<int32_t>(kBegin));
    EXPECT_DOUBLE_EQ(samples[0].dLatitude, 31.820591);
    EXPECT_DOUBLE_EQ(samples[0].dLongitude, 117.227239);
    EXPECT_FLOAT_EQ(samples[1].fSpeed, 36.5f);
    EXPECT_FLOAT_EQ(samples[1].fBearing, 62.5f);
    EXPECT_FLOAT_EQ(samples[1].fAltitude, 29.5f);
    // Device data and text come back zeroed, since the track gives none.
    EXPECT_EQ(samples[1].wDeviceData[0], 0);
    EXPECT_TRUE(samples[1].strText.empty());
}

// A sample with no Speed attribute is still read, and its speed comes back as 0.
TEST_F(GpsSearchTest, SampleWithoutSpeedReadsZero)
{
    Start(Model());
    ReadRoot();
    standin::ResponseResource r;
    r.type = "SC";
    r.stations = "<Obj ObjID=\"P1\" Idx=\"0\"><GPS UTC=\"5\" Latitude=\"1.5\" Longitude=\"2.5\"></GPS></Obj>";
    server_->setCommandReply("", standin::AccessServer::commonResponse(0, {r}));
    TPUResourceInfo gps = Camera("P1", 0, "GPS");
    _TSearchCondition c = Condition({&gps});
    std::vector<_TGPSDataInfo> samples;
    ASSERT_EQ(search_.StartSearchGpsData(&c, samples, kSearchPlatformGps, nullptr, 0, 50), 0);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].fSpeed, 0.0f);
    EXPECT_EQ(samples[0].nUTC, 5);
    EXPECT_EQ(samples[0].dLatitude, 1.5);
}

// GPS kinds with cameras but no known storage unit give KWY_ERR_NO_RESOURCE; without cameras they
// give KWY_ERR_BAD_REQUEST. Non-GPS kinds such as kSearchDevicePictures or 6 return 0, and none of
// these calls send anything.
TEST_F(GpsSearchTest, StatusOfEachStep)
{
    Start(Model());
    TPUResourceInfo gps = Camera("P1", 0, "GPS");
    std::vector<_TGPSDataInfo> samples;
    _TSearchCondition c = Condition({&gps});
    _TSearchCondition none = Condition({});

    // Before the root's PUs are read there is no storage unit: nothing is sent.
    std::size_t before = RequestCount();
    EXPECT_EQ(search_.StartSearchGpsData(&c, samples, kSearchPlatformGps, nullptr, 0, 50), KWY_ERR_NO_RESOURCE);
    EXPECT_EQ(search_.StartSearchGpsData(&none, samples, kSearchPlatformGps, nullptr, 0, 50), KWY_ERR_BAD_REQUEST);
    EXPECT_EQ(search_.StartSearchGpsData(&none, samples, kSearchDeviceGps, nullptr, 0, 50), KWY_ERR_BAD_REQUEST);
    EXPECT_EQ(search_.StartSearchGpsData(&c, samples, kSearchDevicePictures, nullptr, 0, 50), 0);
    EXPECT_EQ(search_.StartSearchGpsData(&c, samples, 6, nullptr, 0, 50), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(samples.empty());

    ReadRoot();
    standin::ResponseResource refused;
    refused.type = "SC";
    refused.error = 21;
    server_->setCommandReply("", standin::AccessServer::commonResponse(0, {refused}));
    // A resource error in the reply (21) is returned, and so is an error of the whole response
    // (33); neither adds a sample.
    EXPECT_EQ(search_.StartSearchGpsData(&c, samples, kSearchPlatformGps, nullptr, 0, 50), 21);
    server_->setCommandReply("", standin::AccessServer::commonResponse(33, {}));
    EXPECT_EQ(search_.StartSearchGpsData(&c, samples, kSearchPlatformGps, nullptr, 0, 50), 33);
    EXPECT_TRUE(samples.empty());
}

// ---- a search given up -----------------------------------------------------------

using NoWireWaitSearch = SearchTest;

// A search whose list closed ends at once wherever it waits for a storage unit or a
// device that never answers, finds nothing and asks nothing more, then or later. The
// channels' clock stands still: no wait would end by itself.
TEST_F(NoWireWaitSearch, AGivenUpSearchEndsAtOnceAndAsksNothingMore)
{
    // P2 is made a CEFS device with its own SG resource, so that the last two rows go through the
    // file-system query and the transparent command.
    standin::PlatformModel m = Model();
    m.pus[1].fileSystem = "CEFS";
    m.pus[1].resources.push_back(Res("SG", 0, "Disk"));
    Start(m);
    TPUResourceInfo front = Camera("P1", 0);
    TPUResourceInfo back = Camera("P2", 1);
    TPUResourceInfo disk = Camera("P2", 0, "SG");
    using Run = std::function<int(CCSearch&, _TSearchCondition&, std::vector<_TPUResFileInfo>&)>;
    // Each row leaves exactly one option unanswered and runs the search that gets stuck on it.
    const struct {
        const char* name;
        std::set<std::string> unanswered;
        std::vector<TPUResourceInfo*> cameras;
        Run run;
    } rows[] = {
        {"the storage unit's recordings",
         {"C_CSS_QueryStorageFiles"},
         {&front, &back},
         [](CCSearch& s, _TSearchCondition& c, auto& r) {
             return s.StartSearch(&c, r, kSearchPlatformRecords, nullptr, 0, 100);
         }},
        {"a device's recordings",
         {"C_SG_QueryRecordFiles"},
         {&front},
         [](CCSearch& s, _TSearchCondition& c, auto& r) {
             return s.StartSearchDevice(&c, r, kSearchDeviceRecords, nullptr, 0, 100);
         }},
        {"a CEFS device's file-system word",
         {"CFG_SG_FileSystemType"},
         {&back},
         [&disk](CCSearch& s, _TSearchCondition& c, auto& r) {
             return s.StartSearch(&c, r, kSearchDevicePictures, &disk, 0, 100);
         }},
        {"a CEFS device's list of two cameras",
         {"CTL_SG_TransparenceCom"},
         {&back, &back},
         [&disk](CCSearch& s, _TSearchCondition& c, auto& r) {
             return s.StartSearch(&c, r, kSearchDeviceRecords, &disk, 0, 100);
         }},
    };
    for (const auto& row : rows) {
        standin::AccessFaults faults;
        faults.unansweredOptIds = row.unanswered;
        server_->setFaults(faults);
        // The set holds one option, so its first element is the one the search hangs on.
        const std::string option = *row.unanswered.begin();
        const std::size_t asked = Sent(option).size();
        // While this object lives the channels' clock stands still, so no wait can end on a
        // timeout and only Cancel can end it.
        auto still = std::make_unique<kvtest::StillChannelClock>();
        CCSearch search;
        _TSearchCondition c = Condition(row.cameras);
        std::vector<_TPUResFileInfo> results;
        std::atomic<bool> ended{false};
        std::atomic<int> result{-12345};
        // The search blocks, so it runs on its own thread while this thread gives it up.
        std::thread searching([&] {
            result = row.run(search, c, results);
            ended = true;
        });
        // Waiting until the unanswered request has gone out makes sure Cancel hits a search that
        // is really waiting.
        EXPECT_TRUE(kvtest::eventually([&] { return Sent(option).size() > asked; })) << row.name;
        EXPECT_FALSE(ended.load()) << row.name << ": it waits";
        const std::size_t requests = RequestCount();
        // Cancel is called from this thread while the search thread is still blocked in its wait.
        search.Cancel();
        EXPECT_TRUE(kvtest::eventually([&] { return ended.load(); }, std::chrono::seconds(1))) << row.name;
        // A search still waiting ends once the channels' clock runs again and it times out.
        still.reset();
        searching.join();
        // A given-up search returns KWY_ERR_STREAM_REMOVED, and any entries it made hold no files.
        EXPECT_EQ(result.load(), KWY_ERR_STREAM_REMOVED) << row.name;
        for (const _TPUResFileInfo& entry : results)
            EXPECT_TRUE(entry.vctFileInfo.empty()) << row.name;
        EXPECT_EQ(RequestCount(), requests) << row.name << ": nothing asked after the give-up";
        // A given-up object stays given up.
        std::vector<_TPUResFileInfo> again;
        // Calling the same object again fails at once with the same code and sends nothing.
        EXPECT_EQ(row.run(search, c, again), KWY_ERR_STREAM_REMOVED) << row.name;
        EXPECT_EQ(RequestCount(), requests) << row.name;
        // The faults are cleared so that the next row starts with a server that answers.
        server_->setFaults({});
    }
}

}  // namespace
