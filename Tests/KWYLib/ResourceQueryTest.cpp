// Resource queries through the flat API against the stand-in's platform
// model: the domain tree from roads, the PUs of a domain, resources in
// batches, the stream count, the one-PU tree of a device login, and every
// malformed reply the stand-in can send.
#include <gtest/gtest.h>

#include <functional>

#include "KWYLib/Classes/CU_NC.h"
#include "Tests/KWYLib/PlatformFixture.h"

using namespace omtx2_sdk;
using namespace sdktest;

namespace {

// "Name[Sub1[...],Sub2]" of a domain tree.
std::string Dump(const TDomainInfo* d)
{
    // Recursive: a leaf is just its name, and a node with children adds "[", the children's dumps
    // and "]". For example, Sys over b over a and c gives "Sys[b[a,c]]".
    std::string s = d->strName;
    if (!d->vctSubDomain.empty()) {
        s += "[";
        for (std::size_t i = 0; i < d->vctSubDomain.size(); ++i)
            s += (i ? "," : "") + Dump(d->vctSubDomain[i]);
        s += "]";
    }
    return s;
}

// Builds one model domain with optional sub-domains and PU IDs; the vectors are moved in.
standin::PlatformDomain Domain(const std::string& name, std::vector<standin::PlatformDomain> subs = {},
                               std::vector<std::string> pus = {})
{
    standin::PlatformDomain d;
    d.name = name;
    d.domains = std::move(subs);
    d.pus = std::move(pus);
    return d;
}

// Puts the domains under a root named after the system name, so every dumped tree starts with
// "Sys". The rootPus are PU IDs held by the root domain; pus are the PU definitions the platform
// knows.
standin::PlatformModel Model(std::vector<standin::PlatformDomain> domains, std::vector<std::string> rootPus = {},
                             std::vector<standin::PlatformPU> pus = {})
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.systemDescription = "Test platform";
    m.root.name = m.systemName;
    m.root.domains = std::move(domains);
    m.root.pus = std::move(rootPus);
    m.pus = std::move(pus);
    return m;
}

// Two video inputs with indices 0 and 1, one audio input and one audio output; the listings below
// expect only the two IV entries to appear.
std::vector<standin::PlatformResource> CameraResources()
{
    return {Res("IV", 0, "Front"), Res("IA", 0, "Mic"), Res("IV", 1, "Back"), Res("OA", 0, "Speaker")};
}

using ResourceQueryTest = PlatformFixture;

// ---- the domain tree -------------------------------------------------------------

struct RoadCase {
    const char* name;
    std::vector<standin::PlatformDomain> domains;
    bool emptyParts;
    std::string tree;
};

// Makes gtest print only the case name when it reports a parameter.
void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DomainRoads : public ResourceQueryTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(DomainRoads, BuildTheTreeLeafFirst)
{
    standin::PlatformModel m = Model(GetParam().domains);
    m.faults.emptyRoadParts = GetParam().emptyParts;
    Start(m);
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Dump(root), GetParam().tree);
    // The root is typed DOMAIN and has no parent; each direct child must point back to it.
    EXPECT_EQ(root->strPUResType, "DOMAIN");
    EXPECT_EQ(root->pParent, nullptr);
    for (TDomainInfo* sub : root->vctSubDomain)
        EXPECT_EQ(sub->pParent, root);
}

// Roads are written leaf first and dot-separated, so two roads that end in the same part become
// one node with two children.
INSTANTIATE_TEST_SUITE_P(
    Cases, DomainRoads,
    ::testing::Values(
        RoadCase{"TwoRoadsShareTheirEnd", {Domain("b", {Domain("a"), Domain("c")})}, false, "Sys[b[a,c]]"},
        RoadCase{"RoadWithoutDot", {Domain("x")}, false, "Sys[x]"},
        RoadCase{"ThreeLevels", {Domain("p", {Domain("q", {Domain("r")})})}, false, "Sys[p[q[r]]]"},
        RoadCase{"RoadsWithAnEmptyPartAreSkipped", {Domain("b", {Domain("a")})}, true, "Sys[b[a]]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A road of 100,000 parts (a reply of some 200 KB) would make a tree as deep: it is
// refused, quickly, and the reply's other roads load; the tree is freed at log-out.
TEST_F(ResourceQueryTest, ARoadOfTooManyPartsIsRefusedAndTheOtherRoadsLoad)
{
    Start(Model({}));
    // 100,000 parts in all: the first "a" plus 99,999 of ".a".
    std::string deep = "a";
    for (int i = 1; i < 100000; ++i)
        deep += ".a";
    // Exactly kMaxDomainRoadParts parts, named p0 up to p(k-1).
    std::string bound = "p0";
    for (std::size_t i = 1; i < kMaxDomainRoadParts; ++i)
        bound += ".p" + std::to_string(i);
    std::string sets = "<DomainRoadSets SystemName=\"Sys\" SystemDescription=\"d\">";
    // Two ordinary roads sharing school1, then the over-long road, then the one at the bound.
    for (const std::string& road : {std::string("class1.school1"), deep, bound, std::string("class2.school1")})
        sets += "<DomainRoad Name=\"" + road + "\"></DomainRoad>";
    sets += "</DomainRoadSets>";
    server_->setCustomReply("C_CAS_QueryDomainRoad", standin::AccessServer::customResponse(0, sets));
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    ASSERT_NE(root, nullptr);
    // Only school1 and the top of the bound road are here; the over-long road left nothing.
    ASSERT_EQ(root->vctSubDomain.size(), 2u);
    EXPECT_EQ(Dump(root->vctSubDomain[0]), "school1[class1,class2]");
    // A road of exactly the bound loads whole, leaf last.
    int depth = 0;
    // Follows the first child down from the top node, counting one per level. Because the road is
    // leaf first, the top node is its last part, p(k-1).
    for (const TDomainInfo* d = root->vctSubDomain[1]; d; d = d->vctSubDomain.empty() ? nullptr : d->vctSubDomain[0])
        ++depth;
    EXPECT_EQ(depth, static_cast<int>(kMaxDomainRoadParts));
    EXPECT_EQ(root->vctSubDomain[1]->strName, "p" + std::to_string(kMaxDomainRoadParts - 1));

    TDomainInfo parent;
    // Called directly, the over-long road fails with KWY_ERR_BAD_RESPONSE and adds no child, so no
    // partial chain is left on parent.
    EXPECT_EQ(CCU_NC::Instance()->ConstructDomainInfo(&parent, deep), KWY_ERR_BAD_RESPONSE);
    EXPECT_TRUE(parent.vctSubDomain.empty());
    EXPECT_EQ(KWY_Logout(), 0);
}

TEST_F(ResourceQueryTest, RepeatedDomainQueryKeepsTheEarlierRoot)
{
    Start(Model({Domain("b", {Domain("a")})}));
    TDomainInfo* first = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(first), 0);
    TDomainInfo* kept = first->vctSubDomain.at(0);
    TDomainInfo* second = nullptr;
    // A second query builds a new root instead of reusing the first one.
    ASSERT_EQ(KWY_GetDomainInfo(second), 0);
    EXPECT_NE(first, second);
    // The screens may still hold the first tree: it stays whole until log-out.
    EXPECT_EQ(Dump(first), "Sys[b[a]]");
    EXPECT_EQ(kept->strName, "b");
    // The server record points at the newest root, while the first tree stays readable.
    EXPECT_EQ(CCU_NC::Instance()->GetSever()->pDomainInfo, second);
}

// ---- PUs of a domain ---------------------------------------------------------------

TEST_F(ResourceQueryTest, PUSetsListEncodersAndLeaveTheStorageUnitOut)
{
    // P2 has a position and is offline; below, P3 has no device type, P4 is CSU and P5 is DVR.
    standin::PlatformPU lat = Pu("P2", "Gate", "ENC");
    lat.latitude = "31.5";
    lat.longitude = "117.25";
    lat.online = false;
    Start(Model(
        {Domain("school")}, {"P1", "P2", "P3", "P4", "P5"},
        {Pu("P1", "Front", "WENC"), lat, Pu("P3", "Untyped", ""), Pu("P4", "Store", "CSU"), Pu("P5", "Other", "DVR")}));
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    std::vector<void*> list;
    // The list holds the root domain, then the listed PUs (WENC, ENC and untyped), then the
    // sub-domain. CSU and DVR are left out of the list.
    ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"DOMAIN:Sys", "ST:Front", "ST:Gate", "ST:Untyped", "DOMAIN:school"}));
    ASSERT_EQ(root->vctPUInfo.size(), 5u);  // all are read, the list shows the encoders
    auto* front = static_cast<TPUInfo*>(list[1]);
    auto* gate = static_cast<TPUInfo*>(list[2]);
    EXPECT_EQ(front->strPUID, "P1");
    EXPECT_EQ(front->pPU, front);
    EXPECT_EQ(front->pParent, root);
    // A PU with an empty position gets 10000.0 for both latitude and longitude.
    EXPECT_EQ(front->dLatitude, 10000.0);  // empty position
    EXPECT_EQ(front->dLongitude, 10000.0);
    EXPECT_EQ(gate->dLatitude, 31.5);
    EXPECT_EQ(gate->dLongitude, 117.25);
    EXPECT_FALSE(gate->bOnline);
    EXPECT_EQ(gate->strDeviceType, "ENC");
    EXPECT_EQ(front->pResData, nullptr);  // "ST" has no resource data
    // The CSU PU stays reachable as the storage unit through GetCSUInfo.
    EXPECT_NE(CCU_NC::Instance()->GetCSUInfo(), nullptr);

    // The second call sends nothing and lists the same PUs.
    const std::size_t before = RequestCount();
    std::vector<void*> again;
    ASSERT_EQ(KWY_GetPUIDSets(root, again, false), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(again, list);
    // The fixed count, and the road of the root: its name.
    const auto sent = Sent("C_CAS_QueryPUIDSets");
    ASSERT_EQ(sent.size(), 1u);
    // Offset 0 with Count 4294967295, the largest unsigned 32-bit value, asks for every PU; the
    // root's road is just its own name.
    EXPECT_NE(sent[0].find("<PUIDSets Offset=\"0\" Count=\"4294967295\" DomainRoad=\"Sys\"></PUIDSets>"),
              std::string::npos)
        << sent[0];
}

TEST_F(ResourceQueryTest, DomainRoadNamesTheDomainAndAtMostItsParent)
{
    Start(Model({Domain("school", {Domain("class", {Domain("group")})})}));
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    TDomainInfo* school = root->vctSubDomain.at(0);
    TDomainInfo* cls = school->vctSubDomain.at(0);
    TDomainInfo* group = cls->vctSubDomain.at(0);
    std::vector<void*> list;
    for (TDomainInfo* d : {school, cls, group})
        ASSERT_EQ(KWY_GetPUIDSets(d, list, false), 0);
    const auto sent = Sent("C_CAS_QueryPUIDSets");
    ASSERT_EQ(sent.size(), 3u);
    // The road is the domain's name followed by its parent's name when that parent is not the
    // root. So school alone gives "school", and group stops at "group.class" without the
    // grandparent.
    const char* roads[] = {"school", "class.school", "group.class"};
    for (int i = 0; i < 3; ++i) {
        auto sets = standin::findElement(sent[i], "PUIDSets");
        ASSERT_TRUE(sets.has_value());
        EXPECT_EQ((*sets)["DomainRoad"], roads[i]);
    }
}

TEST_F(ResourceQueryTest, NodesFoundAgainAreUpdatedInPlace)
{
    // The model is kept so it can be changed and sent again with setPlatform.
    standin::PlatformModel m = Model({}, {"P1"}, {Pu("P1", "Front", "WENC", CameraResources())});
    Start(m);
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    auto* pu = static_cast<TPUInfo*>(list.at(1));
    std::vector<TPUInfo*> pus{pu};
    ASSERT_EQ(KWY_GetPUIDRes(root, pus, list, false), 0);
    TPUResourceInfo* front = pu->vctPURes.at(0);

    m.pus[0].name = "Front door";
    m.pus[0].resources[0].name = "Front lens";
    m.pus[0].online = false;
    server_->setPlatform(m);
    // With refresh true, both queries go to the server again.
    ASSERT_EQ(KWY_GetPUIDSets(root, list, true), 0);
    ASSERT_EQ(KWY_GetPUIDRes(root, pus, list, true), 0);
    // There is still one PU node, and the PU and its first resource keep their addresses while
    // their values change, so pointers a caller holds stay valid.
    EXPECT_EQ(root->vctPUInfo.size(), 1u);
    EXPECT_EQ(list.at(0), pu);
    EXPECT_EQ(pu->strName, "Front door");
    EXPECT_EQ(pu->vctPURes.size(), 4u);
    EXPECT_EQ(pu->vctPURes.at(0), front);
    EXPECT_EQ(front->strName, "Front lens");
    // The PU going offline also shows on its resource.
    EXPECT_FALSE(front->bOnline);
}

// A reply that names a PU or a resource twice updates one node, the later values
// winning; a PU the asked domain holds in a sub-domain is found there, not made again.
TEST_F(ResourceQueryTest, ANodeNamedTwiceInAReplyIsOneNode)
{
    Start(Model({}));
    // A hand-built tree where P9 lives in a sub-domain, to check that the lookup searches below
    // the asked domain.
    auto* domain = new TDomainInfo();
    domain->strName = "d";
    auto* sub = new TDomainInfo();
    sub->pParent = domain;
    domain->vctSubDomain.push_back(sub);
    auto* deep = new TPUInfo();
    deep->strPUID = "P9";
    sub->vctPUInfo.push_back(deep);
    // P1 is named twice with different names, and P9 once.
    server_->setCustomReply("C_CAS_QueryPUIDSets", standin::AccessServer::customResponse(
                                                       0, "<PUIDSets><P Name=\"first\">P1</P><P Name=\"deep\">P9</P>"
                                                          "<P Name=\"second\">P1</P></PUIDSets>"));
    ASSERT_EQ(CCU_NC::Instance()->QueryPUIDSets(domain, 0, 4294967295u), 0);
    // Only one new node is made for P1; P9 is updated where it already lives, not added to domain.
    ASSERT_EQ(domain->vctPUInfo.size(), 1u);
    TPUInfo* pu = domain->vctPUInfo[0];
    EXPECT_EQ(pu->strName, "second");
    EXPECT_EQ(deep->strName, "deep");
    EXPECT_EQ(sub->vctPUInfo, std::vector<TPUInfo*>{deep});

    // P1 comes in two PUID blocks. IV0 appears twice in the first block, and IA0 appears in both
    // blocks.
    server_->setCustomReply("C_CAS_QueryPUIDRes",
                            standin::AccessServer::customResponse(
                                0,
                                "<PUID PUID=\"P1\" OnlineFlag=\"1\"><Res Type=\"IV\" Idx=\"0\" Name=\"a\"/>"
                                "<Res Type=\"IA\" Idx=\"0\" Name=\"b\"/><Res Type=\"IV\" Idx=\"0\" Name=\"c\"/></PUID>"
                                "<PUID PUID=\"P1\" OnlineFlag=\"0\"><Res Type=\"IV\" Idx=\"1\" Name=\"d\"/>"
                                "<Res Type=\"IA\" Idx=\"0\" Name=\"e\"/></PUID>"));
    ASSERT_EQ(CCU_NC::Instance()->QueryPUIDRes(domain, {pu}), 0);
    std::vector<std::string> resources;
    for (const TPUResourceInfo* r : pu->vctPURes)
        resources.push_back(r->strPUResType + std::to_string(r->nResIdx) + ":" + r->strName +
                            (r->bOnline ? "" : " offline"));
    // Order follows first appearance (IV0, IA0, IV1), while values come from the last mention. So
    // IV0 is c, IA0 is e and offline from the second block, and IV1 is d and offline.
    EXPECT_EQ(resources, (std::vector<std::string>{"IV0:c", "IA0:e offline", "IV1:d offline"}));
    // Frees the hand-built tree.
    DestructDomainInfo(domain);
}

// ---- resources in batches ----------------------------------------------------------------

TEST_F(ResourceQueryTest, ResourcesAreAskedInBatchesOf100)
{
    std::vector<std::string> ids;
    std::vector<standin::PlatformPU> pus;
    // 550 PUs, PU1000 to PU1549, each with one lens.
    for (int i = 0; i < 550; ++i) {
        ids.push_back("PU" + std::to_string(1000 + i));
        pus.push_back(Pu(ids.back(), "Camera " + std::to_string(i), "WENC", {Res("IV", 0, "Lens")}));
    }
    Start(Model({}, ids, pus));
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    ASSERT_EQ(root->vctPUInfo.size(), 550u);

    struct Case {
        std::size_t n;
        std::vector<std::size_t> batches;
        int result;
    } cases[] = {{0, {}, -1}, {100, {100}, 0}, {200, {100, 100}, 0}, {250, {100, 100, 50}, 0}};
    std::size_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // The slices do not overlap, so no PU in a case has had its resources read and every case
        // must send its batches.
        std::vector<TPUInfo*> ask(root->vctPUInfo.begin() + static_cast<long>(from),
                                  root->vctPUInfo.begin() + static_cast<long>(from + c.n));
        from += c.n;
        const std::size_t before = Sent("C_CAS_QueryPUIDRes").size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(KWY_GetPUIDRes(root, ask, list, false), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        // The SDK prints "nIndex == " followed by the number of batches it sent.
        EXPECT_NE(out.find("nIndex == " + std::to_string(c.batches.size()) + "\n"), std::string::npos) << out;
        const auto sent = Sent("C_CAS_QueryPUIDRes");
        ASSERT_EQ(sent.size() - before, c.batches.size());
        for (std::size_t b = 0; b < c.batches.size(); ++b) {
            std::size_t count = 0;
            // Counts "<PUID>" occurrences in one request body; ++at steps past each match.
            for (std::size_t at = 0; (at = sent[before + b].find("<PUID>", at)) != std::string::npos; ++at)
                ++count;
            EXPECT_EQ(count, c.batches[b]);
        }
        for (TPUInfo* pu : ask)
            EXPECT_EQ(pu->vctPURes.size(), 1u);
        // The list from KWY_GetPUIDSets is cleared in every case, including the failing empty one;
        // only a single asked PU fills it, as the next test shows.
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(ResourceQueryTest, SinglePUListsItselfAndItsVideoInputs)
{
    Start(Model({}, {"P1"}, {Pu("P1", "Front", "WENC", CameraResources())}));
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    std::vector<TPUInfo*> pus{root->vctPUInfo.at(0)};
    ASSERT_EQ(KWY_GetPUIDRes(root, pus, list, false), 0);
    // For a single PU, the list is the PU itself and then its video inputs only; the audio
    // resources are left out.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"ST:Front", "IV:Front", "IV:Back"}));
    TPUInfo* pu = pus[0];
    ASSERT_EQ(pu->vctPURes.size(), 4u);
    for (TPUResourceInfo* res : pu->vctPURes) {
        EXPECT_EQ(res->pPU, pu);
        // Every resource points at its PU both as pPU and as pParent, carries the PU's ID and has
        // resource data.
        EXPECT_EQ(res->pParent, pu);
        EXPECT_EQ(res->strPUID, "P1");
        EXPECT_NE(res->pResData, nullptr);
    }
    // The resources keep the reply's order, so the third is IV index 1, Back.
    EXPECT_EQ(pu->vctPURes[2]->nResIdx, 1);
    // Already read: a second call sends nothing and lists the same.
    const std::size_t before = RequestCount();
    std::vector<void*> again;
    ASSERT_EQ(KWY_GetPUIDRes(root, pus, again, false), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(again, list);
}

// ---- stream count --------------------------------------------------------------------

TEST_F(ResourceQueryTest, StreamCountComesFromTheDevice)
{
    standin::PlatformModel m = Model({}, {"P1"}, {Pu("P1", "Front", "WENC", CameraResources())});
    m.pus[0].resources[0].streams = 3;
    Start(m);
    TPUResourceInfo camera;
    camera.strPUResType = "IV";
    camera.strPUID = "P1";
    camera.nResIdx = 0;
    int count = 0;
    EXPECT_EQ(KWY_GetSupportStreamNum(&camera, &count), 0);
    EXPECT_EQ(count, 3);
    const auto sent = Sent("F_IV_SupportedStreamNum");
    ASSERT_EQ(sent.size(), 1u);
    // The request goes to device P1, and its resource element names the type, index and operation.
    EXPECT_EQ(server_->received().back().destination, "P1");
    EXPECT_NE(sent[0].find("<Res Type=\"IV\" Idx=\"0\" OptID=\"F_IV_SupportedStreamNum\">"), std::string::npos);

    camera.nResIdx = 5;  // the device has no such input
    count = 0;
    EXPECT_EQ(KWY_GetSupportStreamNum(&camera, &count), 1);
    // For an input the device lacks, the call returns 1 and the count is still set to 1.
    EXPECT_EQ(count, 1);

    // Without a channel nothing is sent and the count still reads 1.
    CCU_NC::Instance()->Logout();
    count = 0;
    // After log-out, nothing is sent, the result is KWY_ERR_NOT_LOGGED_IN and the count is still
    // set to 1.
    EXPECT_EQ(KWY_GetSupportStreamNum(&camera, &count), KWY_ERR_NOT_LOGGED_IN);
    EXPECT_EQ(count, 1);
}

// ---- a device login ---------------------------------------------------------------------

TEST_F(ResourceQueryTest, DeviceLoginBuildsAOnePUTree)
{
    standin::PlatformPU cam = Pu("151000000000000777", "Door camera", "DVR", CameraResources());
    cam.description = "Front door";
    // The flag 0 logs in to a device instead of a platform, as platformFlag does in the malformed
    // cases.
    Start(Model({}, {}, {cam}), 0);
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->strName, "Door camera");
    // The root takes the device's name and the description "P2P", while the device's own
    // description goes to the server record.
    EXPECT_EQ(root->strDescription, "P2P");
    EXPECT_EQ(CCU_NC::Instance()->GetSever()->strSystemDescription, "Front door");
    ASSERT_EQ(root->vctPUInfo.size(), 1u);
    TPUInfo* pu = root->vctPUInfo[0];
    // The device type reads WENC even though the model says DVR.
    EXPECT_EQ(pu->strDeviceType, "WENC");
    EXPECT_EQ(pu->strPUResType, "ST");
    EXPECT_EQ(pu->pParent, root);

    // The domain query made the PU, so the PU set is read on refresh only.
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    // Without refresh, the PU made by the domain query is not read again.
    EXPECT_EQ(Sent("CFG_ST_PUID").size(), 0u);
    ASSERT_EQ(KWY_GetPUIDSets(root, list, true), 0);
    EXPECT_EQ(pu->strPUID, "151000000000000777");  // from "CFG_ST_PUID"
    // The list holds the one-PU root and then the PU, and refreshing adds no second PU node.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"DOMAIN:Door camera", "ST:Door camera"}));
    ASSERT_EQ(root->vctPUInfo.size(), 1u);

    std::vector<TPUInfo*> pus{pu};
    ASSERT_EQ(KWY_GetPUIDRes(root, pus, list, false), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"ST:Door camera", "IV:Front", "IV:Back"}));
    EXPECT_EQ(pu->vctPURes.size(), 4u);
    for (TPUResourceInfo* r : pu->vctPURes)
        EXPECT_EQ(r->strPUID, "151000000000000777");
    // Domain, PU set and resources each asked the device for its description.
    EXPECT_EQ(Sent("F_ST_ResDescSets").size(), 3u);
    // Only the refresh asked CFG_ST_PUID.
    EXPECT_EQ(Sent("CFG_ST_PUID").size(), 1u);
    EXPECT_EQ(Sent("F_ST_PUID").size(), 1u);
}

// ---- malformed replies --------------------------------------------------------------------

struct MalformedCase {
    const char* name;
    void (*fault)(standin::PlatformFaults&);
    uint8_t platformFlag;
    // Runs the queries and checks the outcome; the process must simply go on.
    void (*check)(PlatformFixture&);
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedReplies : public ResourceQueryTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedReplies, AreSkippedOrFailWith9005)
{
    // Two PUs on the root and a two-level domain, so each fault meets roads, PU sets and
    // resources.
    standin::PlatformModel m =
        Model({Domain("b", {Domain("a")})}, {"P1", "P2"},
              {Pu("P1", "Front", "WENC", CameraResources()), Pu("P2", "Back", "WENC", {Res("IV", 0, "Lens")})});
    GetParam().fault(m.faults);
    Start(m, GetParam().platformFlag);
    GetParam().check(*this);
}

// Root, its PUs and the first PU's resources.
TPUInfo* ReadFirstPU(TDomainInfo*& root, int expectedResult = 0)
{
    // Uses EXPECT so the later steps still run. at(0) throws if no PU was read.
    EXPECT_EQ(KWY_GetDomainInfo(root), 0);
    std::vector<void*> list;
    EXPECT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    std::vector<TPUInfo*> pus{root->vctPUInfo.at(0)};
    EXPECT_EQ(KWY_GetPUIDRes(root, pus, list, false), expectedResult);
    return pus[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedReplies,
    ::testing::Values(
        MalformedCase{"MissingDomainRoadSets", [](standin::PlatformFaults& f) { f.noDomainRoadSets = true; }, 1,
                      [](PlatformFixture&) {
                          TDomainInfo* root = nullptr;
                          // Without DomainRoadSets, the query fails with KWY_ERR_BAD_RESPONSE and
                          // leaves root null.
                          EXPECT_EQ(KWY_GetDomainInfo(root), KWY_ERR_BAD_RESPONSE);
                          EXPECT_EQ(root, nullptr);
                      }},
        MalformedCase{"UnaskedPUIDIsSkipped", [](standin::PlatformFaults& f) { f.unaskedPuid = true; }, 1,
                      [](PlatformFixture&) {
                          TDomainInfo* root = nullptr;
                          TPUInfo* first = ReadFirstPU(root);
                          EXPECT_EQ(first->vctPURes.size(), 4u);
                          // The reply also names a PU that was not asked for; it neither touches
                          // P2 nor adds a third PU.
                          EXPECT_TRUE(root->vctPUInfo.at(1)->vctPURes.empty());  // not asked: untouched
                          EXPECT_EQ(root->vctPUInfo.size(), 2u);                 // the stranger is not added
                      }},
        MalformedCase{"MisnamedChildrenAreSkipped", [](standin::PlatformFaults& f) { f.misnamedChildren = true; }, 1,
                      [](PlatformFixture&) {
                          TDomainInfo* root = nullptr;
                          TPUInfo* first = ReadFirstPU(root);
                          ASSERT_EQ(first->vctPURes.size(), 4u);
                          // Children with wrong element names are dropped, and the four real
                          // resources remain.
                          for (TPUResourceInfo* r : first->vctPURes)
                              EXPECT_NE(r->strName, "Misnamed");
                      }},
        MalformedCase{"PlatformReplyWithoutResult", [](standin::PlatformFaults& f) { f.noResultElement = true; }, 1,
                      [](PlatformFixture&) {
                          TPUResourceInfo camera;
                          camera.strPUResType = "IV";
                          camera.strPUID = "P1";
                          int count = 0;
                          // A platform reply without Result fails the stream query, and the count
                          // still reads 1.
                          EXPECT_EQ(KWY_GetSupportStreamNum(&camera, &count), KWY_ERR_BAD_RESPONSE);
                          EXPECT_EQ(count, 1);
                      }},
        MalformedCase{"DeviceReplyWithoutResult", [](standin::PlatformFaults& f) { f.noResultElement = true; }, 0,
                      [](PlatformFixture&) {
                          TDomainInfo* root = nullptr;
                          // On a device login, the missing Result fails the domain query and root
                          // stays null.
                          EXPECT_EQ(KWY_GetDomainInfo(root), KWY_ERR_BAD_RESPONSE);
                          EXPECT_EQ(root, nullptr);
                          // A tree of the caller's: the PUID and resource queries fail cleanly too.
                          TDomainInfo own;
                          auto* pu = new TPUInfo();
                          own.vctPUInfo.push_back(pu);
                          TDomainInfo* p = &own;
                          std::vector<void*> list;
                          // A refresh of the caller's own tree fails the same way.
                          EXPECT_EQ(KWY_GetPUIDSets(p, list, true), KWY_ERR_BAD_RESPONSE);
                          std::vector<TPUInfo*> pus{pu};
                          // The query fails; the single PU of the domain is still listed (result 0).
                          EXPECT_EQ(KWY_GetPUIDRes(p, pus, list, false), 0);
                          EXPECT_EQ(list, std::vector<void*>{pu});
                          EXPECT_TRUE(pu->vctPURes.empty());
                          // The PU was allocated here and never taken by the SDK's tree, so it is
                          // freed here.
                          delete pu;
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
