// CEFS devices through the transparent channel: the recordings and snapshots
// lists (the request bytes, local time texts, trailers and paging, several
// cameras), malformed replies that give no file, the channel's Base64 both
// ways, and the GPS samples of kind 5.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Tests/KWYLib/StorageFixture.h"

using namespace omtx2_sdk;
using namespace sdktest;

namespace {

// Every time in the model is an offset from this base, and the local-time texts in the
// expectations below follow from it.
constexpr uint32_t kT0 = 1700000000;  // 2023-11-15 06:13:20 in the test zone

// Builds a type-0 file kept on the device that spans begin to end. Its rate (default 512) enters
// the reported size as duration × rate × 128. For example, 300 s × 512 × 128 = 19660800.
standin::StoredFile Recording(uint32_t begin, uint32_t end, int rate = 512)
{
    standin::StoredFile f;
    f.type = 0;
    f.onDevice = true;
    f.begin = begin;
    f.end = end;
    f.rate = rate;
    return f;
}

// Builds a type-1 file at a single instant, so begin equals end. The number is its place within
// that second and shows in the file name as a two-digit suffix. The content text differs for each
// time and number.
standin::StoredFile Snapshot(uint32_t time, int number)
{
    standin::StoredFile f;
    f.type = 1;
    f.onDevice = true;
    f.begin = f.end = time;
    f.noInSecond = number;
    f.content = "JPEG" + std::to_string(time) + "_" + std::to_string(number);
    return f;
}

// A CEFS device "C1" with cameras 0 and 33, and a FAT32 device "F1".
standin::PlatformModel CefsModel()
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    m.root.pus = {"C1", "F1"};
    m.pus = {Pu("C1", "Cefs", "WENC", {Res("IV", 0, "Lens"), Res("SG", 0, "Disk"), Res("GPS", 0, "Pos")}),
             Pu("F1", "Fat", "WENC", {Res("IV", 0, "Lens"), Res("SG", 0, "Card")})};
    // Only C1 is marked CEFS; F1 keeps whatever file system the model gives by default.
    m.pus[0].fileSystem = "CEFS";
    standin::CameraStorage cam0;
    cam0.puid = "C1";
    cam0.idx = 0;
    // Two back-to-back five-minute recordings and two snapshots in the same second, numbered 0 and
    // 7, all inside the default one-hour window.
    cam0.files = {Recording(kT0, kT0 + 300), Recording(kT0 + 300, kT0 + 600), Snapshot(kT0 + 100, 0),
                  Snapshot(kT0 + 100, 7)};
    standin::CameraStorage cam33;
    cam33.puid = "C1";
    cam33.idx = 33;
    // Camera 33 has one snapshot inside the default window and a recording at 1000..1060 far
    // outside it, which only the widened condition of the size test reaches.
    cam33.files = {Snapshot(kT0 + 200, 3), Recording(1000, 1060, 512)};
    m.storage = {cam0, cam33};
    standin::GpsTrack track;
    track.puid = "C1";
    track.idx = 0;
    // Two samples a minute apart, as time then texts for latitude, longitude, speed, bearing and
    // altitude, in the order the GPS tests read them back.
    track.samples = {{kT0, "1.5", "117.25", "12.5", "-90", "28"}, {kT0 + 60, "31.75", "2.5", "20", "400", "29.5"}};
    m.gps = {track};
    return m;
}

// Runs over StorageFixture, whose Start, Sent, LastCefsRequest and server_ are used throughout.
// Each test uses one CCSearch and the C1 resources declared below.
class CefsSearchTest : public StorageFixture {
protected:
    // The default window is kT0 to kT0 + 3600. Record and picture searches move uBeginTime
    // forward, so tests read it back after each call.
    _TSearchCondition Condition(std::vector<TPUResourceInfo*> res, uint32_t begin = kT0, uint32_t end = kT0 + 3600)
    {
        _TSearchCondition c;
        c.vctRes = std::move(res);
        c.uBeginTime = begin;
        c.uEndTime = end;
        return c;
    }
    // Every file of the results as "PUID/idx:name|path|start|end|size".
    static std::vector<std::string> Files(const std::vector<_TPUResFileInfo>& results)
    {
        std::vector<std::string> out;
        for (const auto& e : results) {
            for (const auto& f : e.vctFileInfo) {
                out.push_back(e.strPUID + "/" + std::to_string(e.nResIdx) + ":" + f.strFileName + "|" + f.strFilePath +
                              "|" + f.strStartTime + "|" + f.strEndTime + "|" + std::to_string(f.uiFileSize));
                // bCefs is checked only on entries that carry a file, so the empty entry of a
                // failing camera passes this loop unchecked.
                EXPECT_TRUE(e.bCefs);
            }
        }
        return out;
    }
    // camera_ is the C1 lens at index 0 and storage_ its SG resource; StartSearch is given both,
    // while the Query* calls take only the condition.
    CCSearch search_;
    TPUResourceInfo camera_ = Camera("C1", 0);
    TPUResourceInfo storage_ = Camera("C1", 0, "SG");
};

TEST_F(CefsSearchTest, RecordingsRequestAndLocalTimeTexts)
{
    standin::PlatformModel m = CefsModel();
    m.cefs.recordTrailer = 4;
    Start(m);
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    // Two records and a zero 4-byte trailer: no further files, and the next
    // search would start after the second record's end.
    EXPECT_EQ(search_.StartSearch(&c, results, kSearchDeviceRecords, &storage_, 0, 100), CEFS_SEARCH_COMPLETE);
    // StartSearch sends exactly one file-system-type query before the CEFS request.
    ASSERT_EQ(Sent("CFG_SG_FileSystemType").size(), 1u);
    const std::string req = LastCefsRequest();
    // The whole 24-byte request the device received, compared byte for byte, including its zero
    // tail.
    const std::string want("\x00\x01\x00\x14"
                           "\x65\x53\xF1\x00"
                           "\x65\x53\xFF\x10"
                           "\x00\x00\x00\x1F"
                           "\x00\x00\x00\x00"
                           "\x00\x00\x00\x00",
                           24);
    EXPECT_EQ(req, want);
    // The transparent request goes to the device's PUID, not to the platform.
    EXPECT_EQ(server_->received().back().destination, "C1");
    // Each name is the start as YYMMDDhhmmss with ".avi". Each path is start_end as full
    // local-time texts. Each size is 300 s × 512 × 128 = 19660800.
    EXPECT_EQ(Files(results),
              (std::vector<std::string>{
                  "C1/0:231115061320.avi|20231115061320_20231115061820.avi|20231115061320|20231115061820|19660800",
                  "C1/0:231115061820.avi|20231115061820_20231115062320.avi|20231115061820|20231115062320|19660800"}));
    // The second record ends at kT0 + 600, and the condition moves one second past it.
    EXPECT_EQ(c.uBeginTime, kT0 + 600 + 1);
}

struct TrailerCase {
    const char* name;
    std::size_t trailer;
    std::size_t pageSize;
    int result;
    uint32_t begin;  // the condition's uBeginTime afterwards
    std::size_t files;
};

class CefsTrailers : public CefsSearchTest, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(CefsTrailers, MoveTheConditionAsTheDeviceSays)
{
    const TrailerCase& t = GetParam();
    standin::PlatformModel m = CefsModel();
    m.cefs.recordTrailer = t.trailer;
    m.cefs.pageSize = t.pageSize;
    Start(m);
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    // Called directly, so no file-system-type query is made first.
    EXPECT_EQ(search_.QueryCefsRecordFiles(&c, results, kSearchDeviceRecords, 0, 100), t.result);
    EXPECT_EQ(c.uBeginTime, t.begin);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].vctFileInfo.size(), t.files);
}

// With one record per page, an 8-byte trailer moves the start to kT0 + 300 even though a record
// follows. With no trailer, or a 4-byte one whose page is not the last, uBeginTime stays at kT0.
INSTANTIATE_TEST_SUITE_P(Cases, CefsTrailers,
                         ::testing::Values(
                             // 8 bytes: the next start is taken whatever the word; complete only when it is 0.
                             TrailerCase{"EightBytesLastPage", 8, 100, CEFS_SEARCH_COMPLETE, kT0 + 601, 2},
                             TrailerCase{"EightBytesMoreToCome", 8, 1, 0, kT0 + 300, 1},
                             TrailerCase{"NoTrailer", 0, 100, 0, kT0, 2},
                             TrailerCase{"FourBytesMoreToCome", 4, 1, 0, kT0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CefsSearchTest, PagingThroughToTheEnd)
{
    standin::PlatformModel m = CefsModel();
    // One record per page, so each call returns one file and appends it to the same results
    // vector.
    m.cefs.pageSize = 1;
    Start(m);
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search_.StartSearch(&c, results, kSearchDeviceRecords, &storage_, 0, 100), 0);
    // The second call, on the same condition and results, reaches the last page and reports
    // completion.
    EXPECT_EQ(search_.StartSearch(&c, results, kSearchDeviceRecords, &storage_, 0, 100), CEFS_SEARCH_COMPLETE);
    EXPECT_EQ(Files(results).size(), 2u);
}

TEST_F(CefsSearchTest, RecordingSizeIsDurationTimesRateTimes128)
{
    Start(CefsModel());
    TPUResourceInfo cam = Camera("C1", 33);
    // The window 0..2000 reaches camera 33's recording at 1000..1060.
    _TSearchCondition c = Condition({&cam}, 0, 2000);
    std::vector<_TPUResFileInfo> results;
    search_.QueryCefsRecordFiles(&c, results, kSearchDeviceRecords, 0, 100);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].vctFileInfo.size(), 1u);
    // 60 s × 512 × 128 = 3932160.
    EXPECT_EQ(results[0].vctFileInfo[0].uiFileSize, 3932160u);
    // The entry keeps index 33, though the device mask gives that camera bit 1.
    EXPECT_EQ(results[0].nResIdx, 33);
}

TEST_F(CefsSearchTest, SnapshotsEndMarkerAndNames)
{
    Start(CefsModel());
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search_.StartSearch(&c, results, kSearchDevicePictures, &storage_, 0, 100), CEFS_SEARCH_COMPLETE);
    const std::string req = LastCefsRequest();
    ASSERT_EQ(req.size(), 24u);
    // The header word differs from the recordings request; the rest of the header is not compared
    // here.
    EXPECT_EQ(req.substr(0, 4), std::string("\x00\x01\x00\x24", 4));
    // The first word of the tail is the camera mask for index 0, and the remaining words are
    // compared whole.
    EXPECT_EQ(req.substr(12), std::string("\x00\x00\x00\x01\x00\x00\x00\x1F\x00\x00\x00\x00", 12));
    // The end marker is no file; it says where the next search starts.
    EXPECT_EQ(Files(results),
              (std::vector<std::string>{
                  "C1/0:20231115061500_00.jpg|20231115061500_00.jpg|20231115061500|20231115061500|92160",
                  "C1/0:20231115061500_07.jpg|20231115061500_07.jpg|20231115061500|20231115061500|92160"}));
    // kT0 + 100 + 1: one second past the time of both snapshots.
    EXPECT_EQ(c.uBeginTime, kT0 + 101);
}

TEST_F(CefsSearchTest, SnapshotZeroWordMovesPastTheLastOne)
{
    standin::PlatformModel m = CefsModel();
    m.cefs.pictureEnd = standin::CefsPictureEnd::ZeroWord;
    Start(m);
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search_.QueryCefsPictureFiles(&c, results, kSearchDevicePictures, 0, 100), CEFS_SEARCH_COMPLETE);
    EXPECT_EQ(Files(results).size(), 2u);
    EXPECT_EQ(c.uBeginTime, kT0 + 101);
}

TEST_F(CefsSearchTest, SnapshotCameraMaskForIndex33HasBit1)
{
    Start(CefsModel());
    TPUResourceInfo cam = Camera("C1", 33);
    _TSearchCondition c = Condition({&cam});
    std::vector<_TPUResFileInfo> results;
    search_.QueryCefsPictureFiles(&c, results, kSearchDevicePictures, 0, 100);
    // Index 33 sets bit 1 of the mask, the same bit camera 1 would use.
    EXPECT_EQ(LastCefsRequest().substr(12, 4), std::string("\x00\x00\x00\x02", 4));
    // The device answers for the cameras of the mask; camera 1 has none, 33 one.
    EXPECT_EQ(Files(results).size(), 1u);
}

TEST_F(CefsSearchTest, TwoCamerasTheFirstFailing)
{
    Start(CefsModel());
    // The model has no PUID "NOPE", so its transparent request fails with code 1.
    TPUResourceInfo unknown = Camera("NOPE", 0);
    _TSearchCondition c = Condition({&unknown, &camera_});
    std::vector<_TPUResFileInfo> results;
    testing::internal::CaptureStdout();
    EXPECT_EQ(search_.QueryCefsRecordFiles(&c, results, kSearchDeviceRecords, 0, 100), CEFS_SEARCH_COMPLETE);
    const std::string console = testing::internal::GetCapturedStdout();
    // The failure is printed with its code as eight hex digits.
    EXPECT_NE(console.find("TransparenceCom failed, errorcode is 0x00000001\n"), std::string::npos) << console;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].vctFileInfo.empty());
    // The failing camera still gets an entry, but with an empty PUID and no files.
    EXPECT_EQ(results[0].strPUID, "");
    EXPECT_EQ(results[1].vctFileInfo.size(), 2u);
    // The result is the last camera's: a failing last camera gives its code.
    std::vector<_TPUResFileInfo> again;
    _TSearchCondition d = Condition({&camera_, &unknown});
    // With the failing camera last, its code 1 is returned even though the first camera found two
    // files.
    EXPECT_EQ(search_.QueryCefsRecordFiles(&d, again, kSearchDeviceRecords, 0, 100), 1);
    EXPECT_EQ(again.size(), 2u);
}

TEST_F(CefsSearchTest, DeviceStatusWordIsTheResult)
{
    standin::PlatformModel m = CefsModel();
    m.cefs.status = 0x1234;
    Start(m);
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    // Both queries return the status word itself.
    EXPECT_EQ(search_.QueryCefsRecordFiles(&c, results, kSearchDeviceRecords, 0, 100), 0x1234);
    EXPECT_EQ(search_.QueryCefsPictureFiles(&c, results, kSearchDevicePictures, 0, 100), 0x1234);
    EXPECT_EQ(Files(results).size(), 0u);
    // No file is taken, and the condition stays at kT0.
    EXPECT_EQ(c.uBeginTime, kT0);
}

struct MalformedCase {
    const char* name;
    standin::CefsFault fault;
};

class CefsMalformed : public CefsSearchTest, public ::testing::WithParamInterface<MalformedCase> {};

// No file (and no sample) is taken from a reply the client cannot trust.
TEST_P(CefsMalformed, GivesNoFile)
{
    standin::PlatformModel m = CefsModel();
    m.cefs.fault = GetParam().fault;
    Start(m);
    _TSearchCondition c = Condition({&camera_});
    std::vector<_TPUResFileInfo> results;
    EXPECT_EQ(search_.QueryCefsRecordFiles(&c, results, kSearchDeviceRecords, 0, 100), KWY_ERR_BAD_RESPONSE);
    EXPECT_EQ(search_.QueryCefsPictureFiles(&c, results, kSearchDevicePictures, 0, 100), KWY_ERR_BAD_RESPONSE);
    EXPECT_EQ(Files(results).size(), 0u);
    // Each query still appends one empty entry, so two calls leave two entries.
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(c.uBeginTime, kT0);
    TPUResourceInfo gps = Camera("C1", 0, "GPS");
    _TSearchCondition g = Condition({&gps});
    std::vector<_TGPSDataInfo> samples;
    // StartSearchGpsData with no storage resource reaches the same fault and appends no sample.
    EXPECT_EQ(search_.StartSearchGpsData(&g, samples, kSearchDeviceGps, nullptr, 0, 50), KWY_ERR_BAD_RESPONSE);
    EXPECT_TRUE(samples.empty());
}

// UnderTwelveBytes and TooLargeForTheBuffer bound the reply's length from both sides. The other
// cases corrupt one field or the encoding.
INSTANTIATE_TEST_SUITE_P(Faults, CefsMalformed,
                         ::testing::Values(MalformedCase{"WrongCommand", standin::CefsFault::WrongCommand},
                                           MalformedCase{"WrongRecordLength", standin::CefsFault::WrongRecordLength},
                                           MalformedCase{"WrongTrailer", standin::CefsFault::WrongTrailer},
                                           MalformedCase{"UnderTwelveBytes", standin::CefsFault::ShortReply},
                                           MalformedCase{"EmptyRspData", standin::CefsFault::EmptyData},
                                           MalformedCase{"NotBase64", standin::CefsFault::BadBase64},
                                           MalformedCase{"TooLargeForTheBuffer", standin::CefsFault::TooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CefsSearchTest, TransparentChannelBase64BothWays)
{
    Start(CefsModel());
    // Five bytes go as eight characters with one "=".
    char out[64] = {};
    int outLen = sizeof out;
    EXPECT_EQ(search_.TransparenceCom("C1", "abcde", 5, out, &outLen), 1);  // the device wants 24 bytes
    auto param = standin::findElement(Sent("CTL_SG_TransparenceCom").back(), "Param");
    ASSERT_TRUE(param.has_value());
    EXPECT_EQ((*param)["ReqData"], "YWJjZGU=");
    EXPECT_EQ(outLen, static_cast<int>(sizeof out));

    // A reply is decoded into the caller's buffer; its decoded-size bound
    // must stay below the capacity.
    standin::ResponseResource r;
    r.type = "SG";
    r.param = {{"RspData", "YWJjZGVm"}};  // "abcdef": bound 7
    server_->setCommandReply("CTL_SG_TransparenceCom", standin::AccessServer::commonResponse(0, {r}));
    char small[8] = {};
    int len = 8;
    // Capacity 8 is above the bound of 7, so the reply is accepted and len becomes the decoded
    // length 6.
    EXPECT_EQ(search_.TransparenceCom("C1", "x", 1, small, &len), 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::string(small, 6), "abcdef");
    len = 7;
    // Capacity 7 equals the bound, so the reply is refused and len is left at 7.
    EXPECT_EQ(search_.TransparenceCom("C1", "x", 1, small, &len), KWY_ERR_BAD_RESPONSE);
    EXPECT_EQ(len, 7);
    // A reply without a result, or refused by the platform.
    server_->setCommandReply("CTL_SG_TransparenceCom", standin::AccessServer::commonResponse(0, {}));
    len = 8;
    EXPECT_EQ(search_.TransparenceCom("C1", "x", 1, small, &len), KWY_ERR_BAD_RESPONSE);
    // The platform's own code 41 is returned unchanged.
    server_->setCommandReply("CTL_SG_TransparenceCom", standin::AccessServer::commonResponse(41, {}));
    EXPECT_EQ(search_.TransparenceCom("C1", "x", 1, small, &len), 41);
    // A null request text is refused with KWY_ERR_BAD_REQUEST.
    EXPECT_EQ(search_.TransparenceCom("C1", nullptr, 1, small, &len), KWY_ERR_BAD_REQUEST);
}

// An answer with two results: each one's data is checked against the caller's capacity
// (not against the length of the one before), the later one's data is the answer, and a
// refused answer leaves the buffer and the length as they were.
class SmallFaultsTransparent : public CefsSearchTest {};

TEST_F(SmallFaultsTransparent, EachOfTwoResultsIsCheckedAgainstTheCallersCapacity)
{
    Start(CefsModel());
    // Wraps one Base64 text as an SG result resource with an RspData parameter.
    const auto result = [](const char* base64) {
        standin::ResponseResource r;
        r.type = "SG";
        r.param = {{"RspData", base64}};
        return r;
    };
    const struct {
        const char* name;
        const char* first;
        const char* second;
        int code;
        std::string answer;  // the buffer's first bytes after the call, and their length
    } cases[] = {
        {"the second longer than the first, within the capacity", "YWJj", "YWJjZGVm", 0, "abcdef"},
        {"the second shorter", "YWJjZGVm", "eHk=", 0, "xy"},
        {"the second beyond the capacity", "YWJj", "YWJjZGVmZ2g=", KWY_ERR_BAD_RESPONSE, ""},
        {"the first beyond the capacity", "YWJjZGVmZ2g=", "YWJj", KWY_ERR_BAD_RESPONSE, ""},
    };
    // Each case installs its two-result reply and refills the buffer with '#', so any byte written
    // by a refused answer would show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->setCommandReply("CTL_SG_TransparenceCom",
                                 standin::AccessServer::commonResponse(0, {result(c.first), result(c.second)}));
        char out[8];
        std::memset(out, '#', sizeof out);
        int len = sizeof out;  // "abcdefgh" has a decoded-size bound of 10: beyond it
        EXPECT_EQ(search_.TransparenceCom("C1", "x", 1, out, &len), c.code);
        // On success, len is the later result's decoded length: 6 after a shorter first result, 2
        // after a longer one.
        if (c.code == 0) {
            EXPECT_EQ(len, static_cast<int>(c.answer.size()));
            EXPECT_EQ(std::string(out, c.answer.size()), c.answer);
        } else {
            EXPECT_EQ(len, static_cast<int>(sizeof out)) << "the length was touched";
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#')) << "the buffer was touched";
        }
    }
}

// ---- GPS samples of a CEFS device -------------------------------------------------------------

TEST_F(CefsSearchTest, GpsMillionthsBearingsAndNextStart)
{
    Start(CefsModel());
    TPUResourceInfo gps = Camera("C1", 0, "GPS");
    _TSearchCondition c = Condition({&gps});
    std::vector<_TGPSDataInfo> samples;
    std::string next = "unchanged";
    // next starts as a sentinel so the test can see whether the trailer set it.
    ASSERT_EQ(search_.QueryCefsGpsFiles(&c, samples, next, kSearchDeviceGps, 0, 50), 0);
    const std::string req = LastCefsRequest();
    // The GPS header word. The last 12 bytes are all zero: no camera mask and no further fields.
    EXPECT_EQ(req.substr(0, 4), std::string("\x00\x01\x00\x61", 4));
    EXPECT_EQ(req.substr(12), std::string(12, '\0'));
    ASSERT_EQ(samples.size(), 2u);
    // Coordinates sent as millionths come back as the model's decimal texts.
    EXPECT_DOUBLE_EQ(samples[0].dLatitude, 1.5);
    EXPECT_DOUBLE_EQ(samples[0].dLongitude, 117.25);
    // The bearing texts -90 and 400 are expected back as 90 and 40.
    EXPECT_FLOAT_EQ(samples[0].fBearing, 90.0f);
    EXPECT_FLOAT_EQ(samples[1].fBearing, 40.0f);
    EXPECT_FLOAT_EQ(samples[0].fSpeed, 12.5f);
    EXPECT_FLOAT_EQ(samples[1].fAltitude, 29.5f);
    // nUTC is the sample's own time, kT0 + 60.
    EXPECT_EQ(samples[1].nUTC, static_cast<int32_t>(kT0 + 60));
    // The 8-byte trailer names the next start; the condition stays.
    EXPECT_EQ(next, "20231115071321");  // the range's end + 1
    // Unlike the record and picture queries, the GPS query leaves uBeginTime where it was.
    EXPECT_EQ(c.uBeginTime, kT0);
}

TEST_F(CefsSearchTest, GpsFloatsAndTrailerForms)
{
    standin::PlatformModel m = CefsModel();
    // Coordinates are sent as floats and no trailer follows the samples.
    m.cefs.gpsMillionths = false;
    m.cefs.gpsTrailer = 0;
    Start(m);
    TPUResourceInfo gps = Camera("C1", 0, "GPS");
    _TSearchCondition c = Condition({&gps});
    std::vector<_TGPSDataInfo> samples;
    std::string next = "unchanged";
    ASSERT_EQ(search_.QueryCefsGpsFiles(&c, samples, next, kSearchDeviceGps, 0, 50), 0);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_DOUBLE_EQ(samples[1].dLatitude, 31.75);
    // With no trailer, next keeps the value it came in with.
    EXPECT_EQ(next, "unchanged");
    // Exactly one node.
    _TSearchCondition two = Condition({&gps, &gps});
    EXPECT_EQ(search_.QueryCefsGpsFiles(&two, samples, next, kSearchDeviceGps, 0, 50), KWY_ERR_BAD_REQUEST);
    // The refused call neither clears nor adds samples.
    EXPECT_EQ(samples.size(), 2u);
}

}  // namespace
