// The stand-in's platform model: its JSON form, the demo platform built in,
// the clip chosen per video input, and the replies it gives (paging, the
// device-login station, malformed replies on demand).
#include "Standin/AccessServer/PlatformModel.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/AccessServer/PlatformReplies.h"
#include "Standin/Common/XmlScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using standin::PlatformModel;

namespace {

// The fixture covers three devices, with P2 named as the device PU. It has a domain tree whose
// root holds C1 and a child "s" holding P1 and P2, which itself has a child "c". It also has one
// group with a nested node, two recordings and a device snapshot on P1's input 0, and one GPS
// sample. Numbers and strings are mixed on purpose in fields that the model keeps as text.
const char* kJson = R"({
  "systemName": "Sys", "systemDescription": "Desc", "devicePuid": "P2",
  "domain": {"pus": ["C1"], "domains": [{"name": "s", "pus": ["P1", "P2"], "domains": [{"name": "c"}]}]},
  "pus": [
    {"puid": "P1", "name": "One", "type": "WENC", "latitude": 31.5, "longitude": "",
     "resources": [{"type": "IV", "index": 0, "name": "Lens", "streams": 2, "clip": 3},
                   {"type": "IV", "index": 1, "name": "Lens 2"}]},
    {"puid": "P2", "name": "Two", "online": false, "fileSystem": "CEFS",
     "resources": [{"type": "IV", "index": 0, "name": "Lens"}]},
    {"puid": "C1", "name": "Store", "type": "CSU", "resources": [{"type": "SC", "index": 0}]}
  ],
  "groups": [{"index": 1, "name": "G", "nodes": [{"index": 5, "name": "N",
              "resources": [{"puid": "P1", "type": "IV", "index": 0, "name": "Lens"}],
              "nodes": [{"index": 6, "name": "M"}]}]}],
  "storage": [{"puid": "P1", "index": 0, "files": [
     {"type": "recording", "name": "a", "path": "/p/", "begin": 10, "end": 20, "size": 5, "id": "A"},
     {"type": "recording", "name": "b", "path": "/p/", "begin": 30, "end": 40, "size": 6, "id": "B"},
     {"type": "snapshot", "where": "device", "name": "c", "path": "/d/", "begin": 15, "end": 15}]}],
  "gps": [{"puid": "P1", "index": 0, "samples": [{"utc": 12, "latitude": 1.25, "longitude": "2.5",
            "speed": 3, "bearing": "4.0", "altitude": 5.5}]}]
})";

TEST(PlatformModelTest, ReadsItsJsonForm) {
    std::string error;
    auto m = PlatformModel::fromJson(kJson, &error);
    ASSERT_TRUE(m.has_value()) << error;
    EXPECT_EQ(m->systemName, "Sys");
    // The root domain takes its name from systemName, since the JSON domain object has no name of
    // its own.
    EXPECT_EQ(m->root.name, "Sys");
    EXPECT_EQ(m->root.pus, std::vector<std::string>{"C1"});
    ASSERT_EQ(m->root.domains.size(), 1u);
    EXPECT_EQ(m->root.domains[0].domains.at(0).name, "c");
    const standin::PlatformPU* p1 = m->findPU("P1");
    ASSERT_NE(p1, nullptr);
    // The number 31.5 comes back as the text "31.5", and the empty longitude string is accepted as
    // well.
    EXPECT_EQ(p1->latitude, "31.5");  // a number kept as text
    EXPECT_EQ(p1->type, "WENC");
    EXPECT_TRUE(p1->online);
    EXPECT_EQ(p1->resources.at(0).streams, 2);
    // A resource with no "streams" field gets one stream.
    EXPECT_EQ(p1->resources.at(1).streams, 1);
    EXPECT_EQ(m->findPU("P2")->type, "WENC");  // the default
    EXPECT_FALSE(m->findPU("P2")->online);
    // devicePU() resolves devicePuid, so it must point at the same PU that findPU returns, not at
    // a copy.
    EXPECT_EQ(m->devicePU(), m->findPU("P2"));
    // "snapshot" maps to file type 1, and "where": "device" sets onDevice.
    EXPECT_EQ(m->storage.at(0).files.at(2).type, 1);
    EXPECT_TRUE(m->storage.at(0).files.at(2).onDevice);
    EXPECT_EQ(m->gps.at(0).samples.at(0).speed, "3");
    EXPECT_EQ(m->groups.at(0).nodes.at(0).nodes.at(0).index, 6u);
}

// The texts are, in order: empty input, a top-level array, a non-array "pus", an unknown file
// type, an unknown "where" value, and a non-string systemName. Each one must fail and also fill in
// the error text.
TEST(PlatformModelTest, RefusesWhatIsNotAModel) {
    for (const char* text : {"", "[1, 2]", "{\"pus\": 3}", "{\"storage\": [{\"files\": [{\"type\": \"movie\"}]}]}",
                             "{\"storage\": [{\"files\": [{\"where\": \"moon\"}]}]}", "{\"systemName\": 7}"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(PlatformModel::fromJson(text, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // A path that cannot be opened is reported through the error text, and that text names the
    // read failure.
    EXPECT_FALSE(PlatformModel::load("/nonexistent/platform.json", &error).has_value());
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(PlatformModelTest, LoadsAFile) {
    auto path = std::filesystem::path(KV_TEST_RUN_DIR) / "platform-model.json";
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before load reads the file.
    std::ofstream(path) << kJson;
    std::string error;
    auto m = PlatformModel::load(path.string(), &error);
    ASSERT_TRUE(m.has_value()) << error;
    EXPECT_EQ(m->pus.size(), 3u);
}

TEST(PlatformModelTest, DemoPlatformHasItsParts) {
    // These checks pin down specific parts of the built-in demo: the storage device is the only PU
    // at the root, and there are exactly two groups.
    PlatformModel m = standin::demoPlatform();
    EXPECT_EQ(m.systemName, "Kinder Demo");
    ASSERT_NE(m.findPU("151000000000000001"), nullptr);
    EXPECT_EQ(m.findPU("151000000000000900")->type, "CSU");
    EXPECT_EQ(m.root.pus, std::vector<std::string>{"151000000000000900"});
    EXPECT_EQ(m.groups.size(), 2u);
    EXPECT_FALSE(m.storage.empty());
    EXPECT_FALSE(m.gps.empty());
}

// An explicit clip is reduced modulo the clip count, so clip 3 with 2 clips gives 1. Without one,
// the expected values match the input's position among all video inputs in file order: P1/1 is 1,
// P2/0 is 2, and 2 of 2 clips gives 0. An unknown index, or zero clips, gives no clip.
TEST(PlatformModelTest, EachVideoInputPlaysItsClip) {
    auto m = PlatformModel::fromJson(kJson, nullptr);
    ASSERT_TRUE(m.has_value());
    struct Case {
        const char* puid;
        int idx;
        std::size_t clips;
        std::optional<std::size_t> clip;
    } cases[] = {{"P1", 0, 5, 3},           {"P1", 0, 2, 1}, {"P1", 1, 5, 1},
                 {"P2", 0, 5, 2},           {"P2", 0, 2, 0}, {"P1", 7, 5, std::nullopt},
                 {"P1", 1, 0, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.puid) + "/" + std::to_string(c.idx) + " of " + std::to_string(c.clips));
        EXPECT_EQ(m->clipFor(c.puid, c.idx, c.clips), c.clip);
    }
}

// Builds a custom request with the given OptID, placing the inner elements directly inside the C
// element.
std::string custom(const std::string& optId, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"CusReq\">\r\n\t<C Type=\"C\" OptID=\"" + optId +
           "\">\r\n" + inner + "\t</C>\r\n</M>\r\n";
}

// Builds a common request whose Res and Param attributes are given as raw text; the optional OSets
// block goes after C and inside M.
std::string common(const std::string& res, const std::string& param, const std::string& osets = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"ComReq\" DomainRoad=\"\">\r\n\t<C Type=\"G\" "
           "Prio=\"0\" EPID=\"E\">\r\n\t\t<Res " +
           res + ">\r\n\t\t\t<Param " + param + "></Param>\r\n\t\t</Res>\r\n\t</C>\r\n" + osets + "</M>\r\n";
}

// Counts occurrences without overlap, because the search resumes after each match, so "aa" occurs
// twice in "aaaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++n;
    }
    return n;
}

// Each case sends one request and lists substrings the reply must contain and substrings it must
// not. An empty destination means the request is not addressed to a particular device.
TEST(PlatformRepliesTest, AnswersFromTheModel) {
    auto m = PlatformModel::fromJson(kJson, nullptr);
    ASSERT_TRUE(m.has_value());
    struct Case {
        const char* name;
        std::string request;
        std::string destination;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"Roads", custom("C_CAS_QueryDomainRoad", ""), "", {"<DomainRoad Name=\"c.s\">", "SystemName=\"Sys\""}, {}},
        {"RootPUs",
         custom("C_CAS_QueryPUIDSets", "<PUIDSets Offset=\"0\" Count=\"9\" DomainRoad=\"Sys\"></PUIDSets>"),
         "",
         {">C1</PU>", "Type=\"CSU\""},
         {"P1"}},
        {"PagedPUs",
         custom("C_CAS_QueryPUIDSets", "<PUIDSets Offset=\"1\" Count=\"1\" DomainRoad=\"s\"></PUIDSets>"),
         "",
         {">P2</PU>"},
         {">P1</PU>"}},
        {"Resources",
         custom("C_CAS_QueryPUIDRes", "<PUID>P1</PUID><PUID>P9</PUID>"),
         "",
         {"<PUID PUID=\"P1\" OnlineFlag=\"1\"><Res Type=\"IV\" Idx=\"0\" Name=\"Lens\""},
         {"P9"}},
        {"Nodes",
         custom("C_CAS_QueryPUGroupNode", "<PUGroup Index=\"1\" NodeIndex=\"5\" Offset=\"0\" Count=\"100\"/>"),
         "",
         {"<Node Index=\"6\" ParentNode_Index=\"5\" Name=\"M\">"},
         {}},
        {"DeviceStation",
         common("Type=\"ST\" Idx=\"0\" OptID=\"F_ST_ResDescSets\"", ""),
         "",
         {"<ST Name=\"Two\"", "ResType=\"ST\" ResIdx=\"0\"", "<Res Type=\"IV\" Idx=\"0\" Name=\"Lens\" Desc=\"\""},
         {}},
        {"StreamCount",
         common("Type=\"IV\" Idx=\"0\" OptID=\"F_IV_SupportedStreamNum\"", ""),
         "P1",
         {"Value=\"2\"", "Error=\"0\""},
         {}},
        {"PagedFiles",
         common("Type=\"ST\" Idx=\"0\" OptID=\"C_CSS_QueryStorageFiles\"",
                "Begin=\"0\" Count=\"1\" End=\"99\" Offset=\"1\" Type=\"0\"",
                "\t<OSets>\r\n\t\t<Res OType=\"201\" OID=\"P1\" Type=\"IV\" Idx=\"0\"></Res>\r\n\t</OSets>\r\n"),
         "",
         {"Name=\"b\"", "PUID=\"P1\" ResIdx=\"0\""},
         {"Name=\"a\"", "Name=\"c\""}},
        {"DeviceFiles",
         common("Type=\"SG\" Idx=\"0\" OptID=\"C_SG_QueryRecordFiles\"",
                "BeginTime=\"0\" Cnt=\"9\" EndTime=\"99\" Idx=\"0\" LogicMode=\"OR\" Offset=\"0\" Type=\"1\""),
         "P1",
         {"Name=\"c\""},
         {"Name=\"a\""}},
        {"FileSystem",
         common("Type=\"SG\" Idx=\"0\" OptID=\"CFG_SG_FileSystemType\"", ""),
         "P2",
         {"Value=\"CEFS\""},
         {}},
        {"Gps",
         common("Type=\"SC\" Idx=\"0\" OptID=\"\"", "BeginTime=\"0\" Cnt=\"5\" EndTime=\"99\" Offset=\"0\"",
                "\t<OSets>\r\n\t\t<Res OType=\"201\" OID=\"P1\" Type=\"GPS\" Idx=\"0\" CType=\"C\"></Res>\r\n"
                "\t</OSets>\r\n"),
         "C1",
         {"<Obj ObjID=\"P1\" Idx=\"0\"><GPS UTC=\"12\" Latitude=\"1.25\" Longitude=\"2.5\""},
         {}},
        {"GpsAskedOfADevice",
         common("Type=\"SC\" Idx=\"0\" OptID=\"\"", "BeginTime=\"0\" Cnt=\"5\" EndTime=\"99\" Offset=\"0\""),
         "P1",
         {"Error=\"1\""},
         {"<GPS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = standin::platformReply(*m, c.request, c.destination);
        // A missing reply stops the whole test at the first failing case, since the code below
        // dereferences the reply.
        ASSERT_TRUE(reply.has_value());
        for (const auto& p : c.present)
            EXPECT_NE(reply->find(p), std::string::npos) << p << "\n" << *reply;
        for (const auto& a : c.absent)
            EXPECT_EQ(reply->find(a), std::string::npos) << a << "\n" << *reply;
    }
    // A stream start is not the model's to answer.
    EXPECT_FALSE(standin::platformReply(*m, common("Type=\"ST\" Idx=\"0\" OptID=\"C_SCHEDULER_StartStream\"", ""), "")
                     .has_value());
}

TEST(PlatformRepliesTest, MalformedOnDemand) {
    auto m = PlatformModel::fromJson(kJson, nullptr);
    ASSERT_TRUE(m.has_value());
    // Each fault flag bends one reply out of shape. The replies below are dereferenced without a
    // check, so each request must still be answered.
    m->faults.noDomainRoadSets = true;
    m->faults.emptyRoadParts = true;
    m->faults.unaskedPuid = true;
    m->faults.misnamedChildren = true;
    m->faults.noResultElement = true;
    auto roads = standin::platformReply(*m, custom("C_CAS_QueryDomainRoad", ""), "");
    // The roads come back without their DomainRoadSets wrapper, and a road with empty name parts
    // appears.
    EXPECT_EQ(roads->find("DomainRoadSets"), std::string::npos);
    EXPECT_NE(roads->find("<DomainRoad Name=\"a..b\">"), std::string::npos);
    auto res = standin::platformReply(*m, custom("C_CAS_QueryPUIDRes", "<PUID>P1</PUID>"), "");
    // The resource reply uses Device and Channel element names and adds P2, which was never asked
    // for. P1 is expected twice.
    EXPECT_NE(res->find("<Device PUID=\"P1\""), std::string::npos);
    EXPECT_NE(res->find("<Channel "), std::string::npos);
    EXPECT_NE(res->find("<PUID PUID=\"P2\""), std::string::npos);  // not asked
    EXPECT_EQ(count(*res, "<PUID PUID=\"P1\""), 2u);
    auto none = standin::platformReply(*m, common("Type=\"ST\" Idx=\"0\" OptID=\"CFG_ST_PUID\"", ""), "");
    // The reply carries no Res element at all.
    EXPECT_EQ(none->find("<Res"), std::string::npos);
}

}  // namespace
