// Resource tree model: resource data by type word, lookups, tree release.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "KWYLib/Classes/PUResourceInfo.h"

using namespace omtx2_sdk;

namespace {

// Counts destructions so tests can see what a release frees and in which order.
std::string g_log;

// Subclass whose destructor appends "data;" to g_log; the override shows TIVData's destructor is
// virtual, so deleting through a TResData pointer still reaches it.
struct CountedIV : TIVData {
    ~CountedIV() override { g_log += "data;"; }
};
// Node counterpart of CountedIV: appends "node;" when destroyed, so a test can tell whether data
// went before or after its node.
struct CountedNode : TPUResourceInfo {
    ~CountedNode() override { g_log += "node;"; }
};

// The PU points to itself through pPU and carries the NC_RES_PU type word; it is heap-made so that
// DestructDomainInfo can free it once it is pushed into a domain.
TPUInfo* MakePU(const std::string& puid)
{
    auto* pu = new TPUInfo();
    pu->strPUID = puid;
    pu->strPUResType = NC_RES_PU;
    pu->pPU = pu;
    return pu;
}

}  // namespace

// Several words share one class: PTZ, GPS and SP all give TPTZData, and SC and SG both give
// TStroageData; ST, DOMAIN and LogicGroup give no data. The lower-case "iv" also gives null, so
// the word is matched case-sensitively.
TEST(ResourceTree, CreateResDataByTypeWord)
{
    struct Case {
        const char* word;
        const std::type_info* type;
    } cases[] = {{"IV", &typeid(TIVData)},     {"IA", &typeid(TIAData)},       {"OA", &typeid(TOAData)},
                 {"PTZ", &typeid(TPTZData)},   {"GPS", &typeid(TPTZData)},     {"SP", &typeid(TPTZData)},
                 {"SC", &typeid(TStroageData)}, {"SG", &typeid(TStroageData)}, {"ST", nullptr},
                 {"DOMAIN", nullptr},          {"LogicGroup", nullptr},        {"iv", nullptr}};
    for (const auto& c : cases) {
        TResData* d = CreateResDataForType(c.word);
        if (!c.type) {
            EXPECT_EQ(d, nullptr) << c.word;
            continue;
        }
        ASSERT_NE(d, nullptr) << c.word;
        EXPECT_EQ(typeid(*d), *c.type) << c.word;
        // Every object created here starts with a null hDTC.
        EXPECT_EQ(d->hDTC, nullptr);
        delete d;
    }
}

TEST(ResourceTree, NodeDefaults)
{
    TPUResourceInfo n;
    EXPECT_TRUE(n.bEnable);
    EXPECT_TRUE(n.bOnline);
    EXPECT_EQ(n.nResIdx, 0);
    EXPECT_EQ(n.pResData, nullptr);
    TPUInfo pu;
    EXPECT_DOUBLE_EQ(pu.dLongitude, 10000.0);
    EXPECT_DOUBLE_EQ(pu.dLatitude, 10000.0);
}

// Tree: root → d1 → d11 holds a P1; root → d2 holds another P1 and a P2. The deep P1 is returned,
// not d2's, so the search runs through d1's whole subtree before it reaches d2.
TEST(ResourceTree, FindOnePUPrefersOwnPUsThenFirstSubtree)
{
    auto* root = new TDomainInfo();
    auto* d1 = new TDomainInfo();
    auto* d2 = new TDomainInfo();
    auto* d11 = new TDomainInfo();
    root->vctSubDomain = {d1, d2};
    d1->vctSubDomain = {d11};
    TPUInfo* deep = MakePU("P1");
    d11->vctPUInfo.push_back(deep);
    TPUInfo* second = MakePU("P1");
    d2->vctPUInfo.push_back(second);
    TPUInfo* other = MakePU("P2");
    d2->vctPUInfo.push_back(other);

    EXPECT_EQ(FindOnePU(root, "P1"), deep);  // first sub-domain's whole subtree first
    EXPECT_EQ(FindOnePU(root, "P2"), other);
    EXPECT_EQ(FindOnePU(root, "P3"), nullptr);
    TPUInfo* own = MakePU("P1");
    root->vctPUInfo.push_back(own);
    EXPECT_EQ(FindOnePU(root, "P1"), own);  // the domain's own PUs win
    // One call frees the whole tree: the sub-domains, the PUs in them and their resource nodes.
    DestructDomainInfo(root);
}

// The match needs both the type word and the index; -1 is compared as it stands, and a null PU
// gives null rather than failing.
TEST(ResourceTree, FindSubResMatchesWordAndIndex)
{
    TPUInfo* pu = MakePU("P");
    auto* iv0 = new TPUResourceInfo();
    iv0->strPUResType = "IV";
    auto* ia1 = new TPUResourceInfo();
    ia1->strPUResType = "IA";
    ia1->nResIdx = 1;
    auto* neg = new TPUResourceInfo();
    neg->strPUResType = "IV";
    neg->nResIdx = -1;
    pu->vctPURes = {iv0, ia1, neg};
    EXPECT_EQ(FindSubRes(pu, "IV", 0), iv0);
    EXPECT_EQ(FindSubRes(pu, "IA", 1), ia1);
    EXPECT_EQ(FindSubRes(pu, "IA", 0), nullptr);
    EXPECT_EQ(FindSubRes(pu, "IV", -1), neg);
    EXPECT_EQ(FindSubRes(nullptr, "IV", 0), nullptr);
    // The PU is hung under a domain only so that DestructDomainInfo releases it together with its
    // three resource nodes.
    auto* root = new TDomainInfo();
    root->vctPUInfo.push_back(pu);
    DestructDomainInfo(root);
}

TEST(ResourceTree, DestructDomainInfoReleasesDataBeforeNode)
{
    g_log.clear();
    auto* root = new TDomainInfo();
    TPUInfo* pu = MakePU("P");
    auto* res = new CountedNode();
    res->pResData = new CountedIV();
    pu->vctPURes.push_back(res);
    root->vctPUInfo.push_back(pu);
    // Only the counted classes write to the log, so the PU and this empty sub-domain leave no
    // entry while they are freed.
    root->vctSubDomain.push_back(new TDomainInfo());  // an empty sub-domain is a single node
    DestructDomainInfo(root);
    EXPECT_EQ(g_log, "data;node;");
}

// The node does not own pResData: destroying it logs only "node;", and the data lives on until the
// caller deletes it.
TEST(ResourceTree, NodeDestructorLeavesResourceDataAlone)
{
    g_log.clear();
    auto* data = new CountedIV();
    {
        CountedNode node;
        node.pResData = data;
    }
    EXPECT_EQ(g_log, "node;");
    delete data;
    EXPECT_EQ(g_log, "node;data;");
}

// Both video nodes' data are freed, the one listed directly and the one under a child group. A
// null node is accepted and does nothing.
TEST(ResourceTree, FreeLogicNodeReleasesListedResourcesAndChildNodes)
{
    g_log.clear();
    auto* top = new TLogicNode();
    top->strPUResType = NC_RES_LOGIC_GROUP_NODE;
    auto* listed = new TLogicNode();
    listed->strPUResType = NC_RES_INPUT_VIDEO;
    listed->pResData = new CountedIV();
    auto* child = new TLogicNode();
    child->strPUResType = NC_RES_LOGIC_GROUP_NODE;
    auto* deep = new TLogicNode();
    deep->strPUResType = NC_RES_INPUT_VIDEO;
    deep->pResData = new CountedIV();
    child->vctChild.push_back(deep);
    top->vctChild = {listed, child};
    FreeLogicNode(top);  // the sanitizer build reports anything left behind
    EXPECT_EQ(g_log, "data;data;");
    FreeLogicNode(nullptr);
}

// A tree of 100,000 levels (as a hostile reply could once build) is searched and
// released without running out of stack.
TEST(ResourceTree, A100000LevelTreeIsSearchedAndReleasedWithoutRecursion)
{
    // Each level is linked both ways: pParent up to the level above and vctSubDomain down to the
    // level below.
    constexpr int kLevels = 100000;
    auto* root = new TDomainInfo();
    TDomainInfo* at = root;
    for (int i = 0; i < kLevels; ++i) {
        auto* sub = new TDomainInfo();
        sub->pParent = at;
        at->vctSubDomain.push_back(sub);
        at = sub;
    }
    TPUInfo* bottom = MakePU("deep");
    at->vctPUInfo.push_back(bottom);
    // A PU of the same PUID in a later sibling of the first level is not the first hit.
    auto* sibling = new TDomainInfo();
    sibling->vctPUInfo.push_back(MakePU("deep"));
    root->vctSubDomain.push_back(sibling);
    EXPECT_EQ(FindOnePU(root, "deep"), bottom);
    EXPECT_EQ(FindOnePU(root, "absent"), nullptr);
    DestructDomainInfo(root);  // AddressSanitizer reports any node left or freed twice
}
