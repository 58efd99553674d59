// Platform request texts and the reading of responses and event documents,
// without a network: documents come from fixture files beside this test.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYMd5.h"
#include "KWYLib/Classes/SdkDebugLog.h"
#include "Tests/KWYLib/RequestFrames.h"
#include "Tests/Support/Fixtures.h"

using namespace omtx2_sdk;
using sdktest::KeyFrameRequest;

namespace {

}  // namespace

// A frame from the helper, sent with no login behind it, is expected with an empty DomainRoad and
// EPID and Prio 1, and every line ends in CRLF with one tab per nesting level.
TEST(CommonRequestText, KeyFrameWithoutLoginUsesDefaultPriority)
{
    CCU_NC nc;
    EXPECT_EQ(nc.CommonRequestText(KeyFrameRequest()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
              "\t<C Type=\"C\" Prio=\"1\" EPID=\"\">\r\n"
              "\t\t<Res Type=\"IV\" Idx=\"0\" OptID=\"C_IV_StartKeyFrame\" Stream=\"REALTIME\">\r\n"
              "\t\t\t<Param></Param>\r\n"
              "\t\t</Res>\r\n"
              "\t</C>\r\n"
              "</M>\r\n");
}

TEST(CommonRequestText, ParamAttributesSortedValuesAfterSubElements)
{
    // Everything a common request can carry goes into one frame, so the expected text pins the
    // order of each part: command, its target, Param attributes, sub-elements, values, then the
    // object sets.
    CCU_NC nc;
    TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = "G";
    TCUCommonMsgReqCmdDstRes res;
    res.strType = "ST";
    res.nIdx = 200;
    // The attribute names go in unsorted, but the expected Param lists them alphabetically
    // (TransMode first, V_Resolution last); the Sub attributes "b","a" likewise come out as a, b.
    for (const char* k : {"V_Resolution", "V_Profile", "TransMode", "V_ProducerID", "V_FrameRate", "V_BitRate", "V_Alg"})
        res.mapAttrVal[k] = "1";
    res.vctSubElem.push_back({{"Sub", {{"b", "2"}, {"a", "1"}}}});
    // Value elements come after the sub-elements; an empty value still writes an open and a close
    // tag rather than a self-closing one.
    res.vctValue = {{"Name", "x"}, {"Empty", ""}};
    req.ReqCmd.vctDstRes.push_back(res);
    TCUCommonMsgReqObjSetsRes obj;
    obj.bPrio = true;
    obj.bEPID = true;
    obj.strOType = "201";
    obj.strOID = "P1";
    obj.strCType = "CT";
    req.ReqObjSets.vctObjRes.push_back(obj);
    req.ReqObjSets.mapAttr["Z"] = "z";
    EXPECT_EQ(nc.CommonRequestText(req),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
              "\t<C Type=\"G\" Prio=\"1\" EPID=\"\">\r\n"
              "\t\t<Res Type=\"ST\" Idx=\"200\" OptID=\"\">\r\n"
              "\t\t\t<Param TransMode=\"1\" V_Alg=\"1\" V_BitRate=\"1\" V_FrameRate=\"1\" V_ProducerID=\"1\" "
              "V_Profile=\"1\" V_Resolution=\"1\">\r\n"
              "\t\t\t\t<Sub a=\"1\" b=\"2\"></Sub>\r\n"
              "\t\t\t\t<Name>x</Name>\r\n"
              "\t\t\t\t<Empty></Empty>\r\n"
              "\t\t\t</Param>\r\n"
              "\t\t</Res>\r\n"
              "\t</C>\r\n"
              "\t<OSets Z=\"z\">\r\n"
              "\t\t<Res OType=\"201\" OID=\"P1\" CType=\"CT\" Prio=\"0\" EPID=\"\"></Res>\r\n"
              "\t</OSets>\r\n"
              "</M>\r\n");
}

TEST(CommonRequestText, EmptyCommandTypeWritesOnlyM)
{
    CCU_NC nc;
    TCUCommonMsgReqFrame req = KeyFrameRequest();
    // With no command type the C element is left out entirely, even though the frame still holds a
    // target resource.
    req.ReqCmd.strCmdType.clear();
    EXPECT_EQ(nc.CommonRequestText(req),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"ComReq\" DomainRoad=\"\"></M>\r\n");
}

TEST(CommonRequestText, FramesWithSourcesOrSharesAreRefused)
{
    // Each frame gets exactly one of the three parts this writer does not handle: share values, a
    // source entry, or object-share values. Any one of them makes the whole text empty, not a
    // partial document.
    CCU_NC nc;
    TCUCommonMsgReqFrame a = KeyFrameRequest();
    a.ReqSrcShare.vctValue.push_back({"n", "v"});
    EXPECT_EQ(nc.CommonRequestText(a), "");
    TCUCommonMsgReqFrame b = KeyFrameRequest();
    b.ReqSrcSets.vctSrc.push_back({});
    EXPECT_EQ(nc.CommonRequestText(b), "");
    TCUCommonMsgReqFrame c = KeyFrameRequest();
    c.ReqObjShare.vctValue.push_back({"n", "v"});
    EXPECT_EQ(nc.CommonRequestText(c), "");
}

// A value echoed from a reply (a name, a road) must stay one attribute value.
TEST(CommonRequestText, ValuesAreEscaped)
{
    CCU_NC nc;
    TCUCommonMsgReqFrame req = KeyFrameRequest();
    // The value tries to close its attribute and open a fake OptID. The expected text shows the
    // quote, ampersand and angle brackets as entities, so the value stays inside Name.
    req.ReqCmd.vctDstRes[0].mapAttrVal["Name"] = "a\" OptID=\"X&<>";
    std::string text = nc.CommonRequestText(req);
    EXPECT_NE(text.find("<Param Name=\"a&quot; OptID=&quot;X&amp;&lt;&gt;\"></Param>"), std::string::npos) << text;
}

// The buffer holds text plus the zero byte; it doubles only when that does
// not fit and keeps its new size.
TEST(CommonRequestText, BufferGrowsOnlyWhenTextDoesNotFit)
{
    CCU_NC nc;
    TCUCommonMsgReqFrame req = KeyFrameRequest();
    req.ReqCmd.vctDstRes[0].mapAttrVal["V"] = "";
    const std::size_t base = nc.CommonRequestText(req).size();
    // The padding lengths below are 1022 - base and 1023 - base in size_t, so base must be under
    // 1022 or they would wrap to huge values.
    ASSERT_LT(base, 1022u);

    // The pad brings the whole text to exactly 1022 characters, and the buffer is expected to stay
    // at its starting 1024.
    req.ReqCmd.vctDstRes[0].mapAttrVal["V"] = std::string(1022 - base, 'x');
    EXPECT_EQ(nc.CommonRequestText(req).size(), 1022u);
    EXPECT_EQ(nc.GetXmlBufLen(), 1024);

    // One more character, 1023 in all, is expected to double the buffer to 2048.
    req.ReqCmd.vctDstRes[0].mapAttrVal["V"] = std::string(1023 - base, 'x');
    std::string text = nc.CommonRequestText(req);
    EXPECT_EQ(text.size(), 1023u);
    // The tail check shows the text that triggered the growth came out whole, not cut at the old
    // size.
    EXPECT_EQ(text.substr(text.size() - 6), "</M>\r\n");
    EXPECT_EQ(nc.GetXmlBufLen(), 2048);

    // Back at the base size, the buffer stays 2048: it grows but is never shrunk.
    req.ReqCmd.vctDstRes[0].mapAttrVal["V"] = "";
    EXPECT_EQ(nc.CommonRequestText(req).size(), base);
    EXPECT_EQ(nc.GetXmlBufLen(), 2048);
}

TEST(CustomRequestText, WritesCusReqWithCallersElements)
{
    // Offset is put before Count and written in that order. Unlike the Param attributes of a
    // common request, custom elements keep insertion order.
    auto* sets = new XMLTag("PUIDSets");
    sets->PutAttribute("Offset", "0");
    sets->PutAttribute("Count", "100");
    auto* extra = new XMLTag("Res");
    // AddValueTags turns each name/value pair into a child element holding the value as text, as
    // the expected <PUID>151</PUID> shows.
    CCU_NC::AddValueTags(extra, {{"PUID", "151"}});
    std::string text = CCU_NC::CustomRequestText("C", "C_CAS_QueryPUIDSets", {sets, extra});
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"CusReq\">\r\n"
                    "\t<C Type=\"C\" OptID=\"C_CAS_QueryPUIDSets\">\r\n"
                    "\t\t<PUIDSets Offset=\"0\" Count=\"100\"></PUIDSets>\r\n"
                    "\t\t<Res>\r\n\t\t\t<PUID>151</PUID>\r\n\t\t</Res>\r\n"
                    "\t</C>\r\n</M>\r\n");
}

// One row per fixture: the file, the expected return code, the nSPError expected in the frame, and
// how many results the frame should hold.
struct RspCase {
    const char* fixture;
    int result;
    int spError;
    std::size_t resources;
};

// gtest prints a parameter through this overload, so a failing case is named by its fixture file
// rather than as raw bytes.
void PrintTo(const RspCase& c, std::ostream* os)
{
    *os << c.fixture;
}

class CommonResponse : public ::testing::TestWithParam<RspCase> {};

// Malformed replies never crash and never report what they did not say.
TEST_P(CommonResponse, ReadsOrRefusesWhole)
{
    const RspCase& c = GetParam();
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    std::string body = kvtest::fixture(c.fixture);
    EXPECT_EQ(nc.ParseCommonResponse(rsp, body.data(), body.size()), c.result);
    EXPECT_EQ(rsp.nSPError, c.spError);
    EXPECT_EQ(rsp.vctDstRes.size(), c.resources);
}

// Only the first four documents are accepted, and a nonzero SPError still returns 0 with no
// results. Each refused case leaves nSPError at 0 and no results, and an event document fed in as
// a response is refused too.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CommonResponse,
    ::testing::Values(RspCase{"rsp_success.xml", 0, 0, 1}, RspCase{"rsp_sperror.xml", 0, 12, 0},
                      RspCase{"rsp_res_error.xml", 0, 0, 2}, RspCase{"rsp_stations.xml", 0, 0, 1},
                      RspCase{"rsp_truncated.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"rsp_no_type.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"rsp_no_c.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"rsp_no_sperror.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"rsp_not_res.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"rsp_res_no_idx.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"rsp_embedded_zero.xml", KWY_ERR_BAD_RESPONSE, 0, 0},
                      RspCase{"event_online.xml", KWY_ERR_BAD_RESPONSE, 0, 0}));

TEST(CommonResponseFields, SuccessKeepsFirstOfRepeatedParamAttribute)
{
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    std::string body = kvtest::fixture("rsp_success.xml");
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.data(), body.size()), 0);
    const auto& r = rsp.vctDstRes.at(0);
    EXPECT_EQ(r.strType, "ST");
    EXPECT_EQ(r.strOptID, "C_SCHEDULER_StartStream");
    EXPECT_FALSE(r.bSetable);
    // The map holds one value per name; per the test name, a repeated Param attribute keeps its
    // first value.
    EXPECT_EQ(r.mapAttrVal, (TAttrMap{{"IP", "10.0.0.7"}, {"Port", "9000"}, {"Token", "T-1"}}));
    EXPECT_TRUE(r.vctStationAttr.empty());
    EXPECT_TRUE(r.mapStationAttr.empty());
}

TEST(CommonResponseFields, PerResourceErrorsAndNumbers)
{
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    std::string body = kvtest::fixture("rsp_res_error.xml");
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.data(), body.size()), 0);
    ASSERT_EQ(rsp.vctDstRes.size(), 2u);
    // A result with its own nonzero Error carries no Param values.
    EXPECT_EQ(rsp.vctDstRes[0].nError, 2035);
    EXPECT_TRUE(rsp.vctDstRes[0].mapAttrVal.empty());
    EXPECT_EQ(rsp.vctDstRes[1].nError, 0);  // non-numeric reads as 0
    EXPECT_EQ(rsp.vctDstRes[1].nIdx, 1);
    EXPECT_TRUE(rsp.vctDstRes[1].bSetable);
    EXPECT_EQ(rsp.vctDstRes[1].strOptID, "");
}

TEST(CommonResponseFields, StationsMergeInOrder)
{
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    std::string body = kvtest::fixture("rsp_stations.xml");
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.data(), body.size()), 0);
    const auto& r = rsp.vctDstRes.at(0);
    EXPECT_EQ(r.nIdx, 44);  // 300, low 8 bits
    EXPECT_FALSE(r.bSetable);
    EXPECT_EQ(r.mapAttrVal, (TAttrMap{{"x", "1"}}));
    ASSERT_EQ(r.vctStationAttr.size(), 3u);
    // Each station's map is the merge of all stations up to it. The second station overrides a to
    // 9 and keeps b from the first; the third adds Kind and Token to that.
    EXPECT_EQ(r.vctStationAttr[0], (TAttrMap{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(r.vctStationAttr[1], (TAttrMap{{"a", "9"}, {"b", "2"}}));
    EXPECT_EQ(r.vctStationAttr[2], (TAttrMap{{"Kind", "t"}, {"Token", "tok&en"}, {"a", "9"}, {"b", "2"}}));
    // mapStationAttr is the fully merged map, equal to the last station's entry.
    EXPECT_EQ(r.mapStationAttr, r.vctStationAttr[2]);
    EXPECT_TRUE(r.vctSubAttr.empty());  // the last station has no children
}

TEST(CommonResponseFields, SubAttributesOfFirstStationKeepLastValue)
{
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    // The first station's two Sub children give two maps in order. In the first, the repeated k
    // keeps its last value, 2, the opposite of the first-wins rule for Param attributes.
    std::string body = "<M Type=\"R\"><C SPError=\"0\"><Res Type=\"IV\" Idx=\"0\" Error=\"0\"><Param>"
                       "<S a=\"1\"><Sub k=\"1\" k=\"2\"/><Sub m=\"3\"/></S></Param></Res></C></M>";
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.data(), body.size()), 0);
    const auto& r = rsp.vctDstRes.at(0);
    ASSERT_EQ(r.vctSubAttr.size(), 2u);
    EXPECT_EQ(r.vctSubAttr[0], (TAttrMap{{"k", "2"}}));
    EXPECT_EQ(r.vctSubAttr[1], (TAttrMap{{"m", "3"}}));
}

// A reply of one result ("Res") per entry of `results`, each holding those stations.
std::string StationReply(const std::vector<std::string>& results)
{
    // Every result is an ST resource at Idx 0 with Error 0, so only the stations inside differ.
    std::string body = "<M Type=\"R\"><C SPError=\"0\">";
    for (const std::string& stations : results)
        body += "<Res Type=\"ST\" Idx=\"0\" Error=\"0\"><Param>" + stations + "</Param></Res>";
    return body + "</C></M>";
}

// n stations; station i carries the attribute name(i) with the value value(i).
std::string Stations(std::size_t n, const std::function<std::string(std::size_t)>& name,
                     const std::function<std::string(std::size_t)>& value)
{
    // Stations are self-closing S elements with one attribute each; an empty name or value
    // function output would still be written as is.
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "<S " + name(i) + "=\"" + value(i) + "\"/>";
    return out;
}

// Each station keeps a copy of the attributes merged so far: a reply beyond the bounds
// on stations, merged names or copied bytes is refused whole (9005), said on the SDK's
// diagnostics; one at the bounds reads as every reply does.
TEST(CommonResponseFields, StationsBeyondTheBoundsAreRefusedWhole)
{
    // distinct gives every station a new name, so merged maps grow by one name per station; same
    // keeps one name, so only the station count grows.
    const auto distinct = [](std::size_t i) { return "a" + std::to_string(i); };
    const auto same = [](std::size_t) { return std::string("a"); };
    const auto small = [](std::size_t) { return std::string("1"); };
    // A first station of 1 MB that every later station copies.
    const auto firstLarge = [](std::size_t i) { return i == 0 ? std::string(1 << 20, 'v') : std::string("1"); };
    // Station 0 is named big and holds the 1 MB value, and every later station is named a. Merged
    // maps stay at two names, so only the copied-byte bound is reached: each later station copies
    // big again.
    const auto otherName = [](std::size_t i) { return i == 0 ? std::string("big") : std::string("a"); };
    // copies is how many whole 1 MB copies fit in kMaxStationCopyBytes. copies - 1 stations stay
    // under it, copies + 1 go over.
    const std::size_t copies = kMaxStationCopyBytes >> 20;  // 1 MB copies within the bound
    struct Case {
        const char* name;
        std::vector<std::string> results;
        int result;
    };
    // The last case has two results of copies/2 + 1 stations each. Each alone stays within the
    // bound, but together they copy about copies + 2 MB, so bytes are counted over the whole reply
    // while names are counted per result.
    const std::vector<Case> cases = {
        {"names at the bound", {Stations(kMaxMergedStationNames, distinct, small)}, 0},
        {"one name more", {Stations(kMaxMergedStationNames + 1, distinct, small)}, KWY_ERR_BAD_RESPONSE},
        {"a Token beyond the names",
         {Stations(kMaxMergedStationNames, distinct, small) + "<Token>t</Token>"},
         KWY_ERR_BAD_RESPONSE},
        {"names counted per result",
         {Stations(kMaxMergedStationNames, distinct, small), Stations(kMaxMergedStationNames, distinct, small)},
         0},
        {"stations at the bound", {Stations(kMaxStationsPerResult, same, small)}, 0},
        {"one station more", {Stations(kMaxStationsPerResult + 1, same, small)}, KWY_ERR_BAD_RESPONSE},
        {"copies within the bytes", {Stations(copies - 1, otherName, firstLarge)}, 0},
        {"copies beyond the bytes", {Stations(copies + 1, otherName, firstLarge)}, KWY_ERR_BAD_RESPONSE},
        {"bytes counted over the reply",
         {Stations(copies / 2 + 1, otherName, firstLarge), Stations(copies / 2 + 1, otherName, firstLarge)},
         KWY_ERR_BAD_RESPONSE},
    };
    CCU_NC nc;
    for (const Case& c : cases) {
        const std::string body = StationReply(c.results);
        TCUCommonMsgRspFrame rsp;
        // On success this entry stays, so a good reply leaves one more result than the reply
        // holds. On refusal the whole vector, this entry included, is emptied.
        rsp.vctDstRes.emplace_back();  // the caller's earlier result: kept, or emptied with a refusal
        // The refusal is printed to stdout, so output is captured around each parse to check both
        // the message and its absence.
        testing::internal::CaptureStdout();
        const int r = nc.ParseCommonResponse(rsp, body.data(), body.size());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.name;
        if (r != 0) {
            EXPECT_TRUE(rsp.vctDstRes.empty()) << c.name;
            EXPECT_NE(out.find("Refused CUCommonMsgRsp: "), std::string::npos) << c.name;
            continue;
        }
        EXPECT_EQ(out.find("Refused"), std::string::npos) << c.name;
        ASSERT_EQ(rsp.vctDstRes.size(), c.results.size() + 1) << c.name;
        const auto& last = rsp.vctDstRes.back();
        EXPECT_EQ(last.mapStationAttr, last.vctStationAttr.back()) << c.name;
    }
}

// Station i adds the name a<i>, so its merged map has i + 1 names and the last one reaches exactly
// kMaxMergedStationNames.
TEST(CommonResponseFields, StationsAtTheNameBoundMergeAsEver)
{
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    const std::string body = StationReply({Stations(
        kMaxMergedStationNames, [](std::size_t i) { return "a" + std::to_string(i); },
        [](std::size_t i) { return std::to_string(i); })});
    ASSERT_EQ(nc.ParseCommonResponse(rsp, body.data(), body.size()), 0);
    const auto& r = rsp.vctDstRes.at(0);
    ASSERT_EQ(r.vctStationAttr.size(), kMaxMergedStationNames);
    for (std::size_t i = 0; i < kMaxMergedStationNames; ++i) {
        ASSERT_EQ(r.vctStationAttr[i].size(), i + 1) << i;
        EXPECT_EQ(r.vctStationAttr[i].at("a" + std::to_string(i)), std::to_string(i));
    }
}

TEST(CommonResponseFields, BodyIsNeverReadBeyondItsLength)
{
    CCU_NC nc;
    std::string full = kvtest::fixture("rsp_success.xml");
    // Exactly the bytes, no terminator anywhere: a cut document is refused.
    std::vector<char> cut(full.begin(), full.begin() + 40);
    TCUCommonMsgRspFrame rsp;
    EXPECT_EQ(nc.ParseCommonResponse(rsp, cut.data(), cut.size()), KWY_ERR_BAD_RESPONSE);
    // A null body with length zero is refused, not read.
    EXPECT_EQ(nc.ParseCommonResponse(rsp, nullptr, 0), KWY_ERR_BAD_RESPONSE);
}

TEST(CustomResponse, SPErrorAndCommandElement)
{
    CCU_NC nc;
    struct Case {
        std::string body;
        int result;
        bool hasC;
    } cases[] = {
        {"<M Type=\"CusRsp\"><C SPError=\"0\"><PUIDSets><PUID>1</PUID></PUIDSets></C></M>", 0, true},
        {"<M Type=\"CusRsp\"><C SPError=\"12\"></C></M>", 12, true},
        {"<M Type=\"ComRsp\"><C SPError=\"0\"></C></M>", KWY_ERR_BAD_RESPONSE, false},
        {"<M Type=\"CusRsp\"><X SPError=\"0\"></X></M>", KWY_ERR_BAD_RESPONSE, false},
        {"<M Type=\"CusRsp\"><C></C></M>", KWY_ERR_BAD_RESPONSE, false},
        {"<M Type=\"CusRsp\"><C SPError=\"0\">", KWY_ERR_BAD_RESPONSE, false},
        {std::string("\x01\xff<<<", 5), KWY_ERR_BAD_RESPONSE, false},
    };
    // A fresh parser per case, since the returned element belongs to it.
    for (const auto& c : cases) {
        XMLParser parser;
        // cmd starts as a non-null marker, so a refusal is seen to write nullptr through the
        // out-pointer rather than leave it as it was.
        XMLTag* cmd = reinterpret_cast<XMLTag*>(1);
        EXPECT_EQ(nc.ParseCustomResponse(c.body, parser, &cmd), c.result) << c.body;
        EXPECT_EQ(cmd != nullptr, c.hasC) << c.body;
    }
}

// ok is the expected result of ParseEvent for that fixture.
struct EventCase {
    const char* fixture;
    bool ok;
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.fixture;
}

class EventDocument : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventDocument, ReadOrLeftUntouched)
{
    _TEventInfo ev;
    // A marker value: on a refused document the test expects ev to be left exactly as it was, not
    // partly filled.
    ev.strID = "before";
    EXPECT_EQ(CCU_NC::ParseEvent(kvtest::fixture(GetParam().fixture), ev), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(ev.strID, "before");
    }
}

// Missing Time, a Src without Type, a wrong M type, no Res, a broken document, and a common
// response all refuse the event.
INSTANTIATE_TEST_SUITE_P(Fixtures, EventDocument,
                         ::testing::Values(EventCase{"event_online.xml", true}, EventCase{"event_minimal.xml", true},
                                           EventCase{"event_no_time.xml", false},
                                           EventCase{"event_src_no_type.xml", false},
                                           EventCase{"event_wrong_type.xml", false},
                                           EventCase{"event_no_res.xml", false}, EventCase{"event_broken.xml", false},
                                           EventCase{"rsp_success.xml", false}));

TEST(EventFields, AllFieldsOfAFullEvent)
{
    _TEventInfo ev;
    ASSERT_TRUE(CCU_NC::ParseEvent(kvtest::fixture("event_online.xml"), ev));
    EXPECT_EQ(ev.strID, "E_PU_Online");
    EXPECT_EQ(ev.nTime, 1700000000u);
    EXPECT_EQ(ev.strLevel, "2");
    EXPECT_FALSE(ev.bIgnore);  // "0"
    EXPECT_EQ(ev.nSrcType, 1);  // 257, low 8 bits
    EXPECT_EQ(ev.strSrcID, "151000000000000001");
    EXPECT_EQ(ev.strResType, "IV");
    EXPECT_EQ(ev.nResIdx, 2);  // 258, low 8 bits
    EXPECT_EQ(ev.strResName, "Gate");
    EXPECT_EQ(ev.strResDesc, "front");
    using P = std::pair<std::string, std::string>;
    // Descriptions keep document order (Reason, Count, Note), not name order, and an empty element
    // gives an empty value.
    EXPECT_EQ(ev.vctDesc, (std::vector<P>{P{"Reason", "power"}, P{"Count", "3"}, P{"Note", ""}}));
}

TEST(EventFields, OptionalPartsKeepDefaults)
{
    _TEventInfo ev;
    ASSERT_TRUE(CCU_NC::ParseEvent(kvtest::fixture("event_minimal.xml"), ev));
    EXPECT_FALSE(ev.bIgnore);
    EXPECT_EQ(ev.strResName, "");
    EXPECT_EQ(ev.strResDesc, "");
    EXPECT_TRUE(ev.vctDesc.empty());
    // Only "0" reads as false; any other Ignore value, "7" included, reads as true.
    for (auto [text, want] : {std::pair{"1", true}, std::pair{"0", false}, std::pair{"7", true}}) {
        std::string doc = "<M Type=\"Event\"><E ID=\"a\" Time=\"1\" Level=\"1\" Ignore=\"" + std::string(text) +
                          "\"><Src Type=\"1\" ID=\"P\"><Res Type=\"IV\" Idx=\"0\"/></Src></E></M>";
        _TEventInfo e;
        ASSERT_TRUE(CCU_NC::ParseEvent(doc, e));
        EXPECT_EQ(e.bIgnore, want) << text;
    }
}

TEST(DebugTrace, MasksValuesButKeepsStructure)
{
    // Values of Type, SPError, Idx and Error stay readable, while the version, EPID, Token and IP
    // values and element text become ***; quotes, tags and the CRLF stay in place.
    EXPECT_EQ(MaskPlatformXml("<?xml version=\"1.0\"?>\r\n<M Type=\"ComRsp\"><C SPError=\"0\" EPID=\"E1\">"
                              "<Res Type=\"IV\" Idx=\"0\" Error=\"0\"><Param Token=\"SECRET\" IP=\"1.2.3.4\">"
                              "<Token>SECRET2</Token></Param></Res></C></M>"),
              "<?xml version=\"***\"?>\r\n<M Type=\"ComRsp\"><C SPError=\"0\" EPID=\"***\">"
              "<Res Type=\"IV\" Idx=\"0\" Error=\"0\"><Param Token=\"***\" IP=\"***\">"
              "<Token>***</Token></Param></Res></C></M>");
    // Unterminated quotes and tags end the masking cleanly.
    EXPECT_EQ(MaskPlatformXml("<a v=\"secret"), "<a v=\"***");
    // A tag cut off before any attribute is returned unchanged.
    EXPECT_EQ(MaskPlatformXml("<a"), "<a");
}

// A reply the reader would refuse is traced before it is read, so values in
// single quotes or without quotes are masked as well.
TEST(DebugTrace, MasksValuesInAnyQuotingOrNone)
{
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"<P Token='SECRET' Type='IV'>", "<P Token='***' Type='IV'>"},
        {"<P Token=SECRET Idx=3/>", "<P Token=*** Idx=3/>"},
        {"<P Token = \"SECRET\">", "<P Token = \"***\">"},
        {"<P Token='it\"s'>", "<P Token='***'>"},
        {"<P Token=", "<P Token="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskPlatformXml(c.text), c.masked) << c.text;
}

TEST(LoginRecord, DigestIsWipedWhenTheRecordGoes)
{
    // The record is built in local storage with placement new, so its bytes can still be read
    // after the destructor runs without touching freed memory.
    alignas(TServerInfo) unsigned char storage[sizeof(TServerInfo)];
    auto* rec = new (storage) TServerInfo();
    rec->binPasswordHash = KWYMd5("secret", 6);
    const uint8_t* p = rec->binPasswordHash.data();
    // The digest lies inside the record, so its offset from the start of storage finds the same 16
    // bytes after destruction.
    const std::size_t offset = static_cast<std::size_t>(p - storage);
    rec->~TServerInfo();
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(storage[offset + i], 0) << i;
}

TEST(Md5, KnownDigests)
{
    // Each digest byte becomes two lowercase hex digits, 32 characters in all.
    auto hex = [](const std::array<uint8_t, 16>& d) {
        std::string s;
        char b[3];
        for (uint8_t v : d) {
            std::snprintf(b, sizeof b, "%02x", v);
            s += b;
        }
        return s;
    };
    EXPECT_EQ(hex(KWYMd5("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(KWYMd5("abc", 3)), "900150983cd24fb0d6963f7d28e17f72");
    // 1000 bytes span fifteen full 64-byte blocks plus 40 more, so several block rounds are
    // exercised.
    std::string longText(1000, 'a');
    EXPECT_EQ(hex(KWYMd5(longText.data(), longText.size())), "cabe45dcc9ae5b66ba86600cca6b8ba8");
    // With 56 bytes the 8-byte length no longer fits after the padding bit in the first block, so
    // the padding spills into a second block.
    std::string s56(56, 'x');
    EXPECT_EQ(hex(KWYMd5(s56.data(), s56.size())), "668a72d5ba17f08e62dabcafad6db14b");
}
