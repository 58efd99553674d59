// The resource-tree helpers: the two orders (with a node against itself and two nodes
// that would each come first), a sort of mixed nodes driven by them, the sub-resource
// lookup and the central storage unit.
#include "Classes/video/ResourceManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kv::video;
using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TLogicNode;
using omtx2_sdk::TPUInfo;
using omtx2_sdk::TPUResourceInfo;

namespace {

// Owns the nodes a test makes.
struct Tree {
    // Each node lives in its own heap block held by a unique_ptr, so the raw pointers that add
    // returns stay valid as the vector grows, until the Tree is destroyed.
    std::vector<std::unique_ptr<TPUResourceInfo>> nodes;

    // T must carry the resource fields set below; T defaults to the plain resource type. The
    // parent is kept as an untyped pointer, exactly as given, so a node can hang under a node of
    // any kind or under none.
    template <typename T = TPUResourceInfo>
    T* add(const std::string& type, const std::string& name, void* parent = nullptr, bool online = true)
    {
        auto n = std::make_unique<T>();
        n->strPUResType = type;
        n->strName = name;
        n->pParent = parent;
        n->bOnline = online;
        T* raw = n.get();
        nodes.push_back(std::move(n));
        return raw;
    }
    // A station is a TPUInfo of type "ST"; model goes into strDeviceType, and that field (not
    // strModel) is what the orders and GetCSURes read.
    TPUInfo* station(const std::string& name, const std::string& model, bool online, void* parent = nullptr)
    {
        TPUInfo* pu = add<TPUInfo>("ST", name, parent, online);
        pu->strDeviceType = model;
        return pu;
    }
};

// One row of the table: the pair (all[a], all[b]) with the answer each order must give for "a
// comes before b".
struct OrderCase {
    const char* what;
    int a, b; // indices into the fixture's nodes
    bool sortFunction;
    bool loginGroupSortFunction;
};

// Builds fifteen nodes of every kind the orders tell apart: top domains, sub-domains, online and
// offline stations of two models, cameras, logic groups and group nodes with a child and a member.
class OrdersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tree.add<TDomainInfo>("DOMAIN", "Root");
        root2 = tree.add<TDomainInfo>("DOMAIN", "Another root");
        // The names are chosen so that by name sub2 ("a-sub") comes before sub ("b-sub"), the
        // opposite of their creation order.
        sub = tree.add<TDomainInfo>("DOMAIN", "b-sub", root);
        sub2 = tree.add<TDomainInfo>("DOMAIN", "a-sub", root);
        // wenc, enc and offline are stations of root, while ofSub below belongs to sub; the rows
        // that mix stations with sub-domains rely on this split.
        wenc = tree.station("zeta", "WENC", true, root);
        enc = tree.station("alpha", "ENC", true, root);
        offline = tree.station("aaa", "WENC", false, root);
        iv = tree.add("IV", "Camera B");
        iv2 = tree.add("IV", "Camera A");
        group = tree.add("LogicGroup", "Group");
        group2 = tree.add("LogicGroup", "Group 2");
        // node hangs under group, and child and member hang under node, giving the parent and
        // member pairs that the two orders treat differently.
        node = tree.add<TLogicNode>("LogicGroupNode", "Node", group);
        child = tree.add<TLogicNode>("LogicGroupNode", "Child", node);
        member = tree.add("IV", "Member", node);
        ofSub = tree.station("in sub", "WENC", true, sub);
        // The order of this vector must match the enum in the table test, because the table's
        // indices read it.
        all = {root, root2, sub, sub2, wenc, enc, offline, iv, iv2, group, group2, node, child, member, ofSub};
    }

    Tree tree;
    TPUResourceInfo *root, *root2, *sub, *sub2, *wenc, *enc, *offline, *iv, *iv2, *group, *group2, *node, *child,
        *member, *ofSub;
    std::vector<TPUResourceInfo*> all;
};

TEST_F(OrdersTest, AnswerTheTablesWithTheMendedCases)
{
    // The enumerators mirror the order of `all`; reorder both together or every row reads the
    // wrong nodes.
    enum { Root, Root2, Sub, Sub2, Wenc, Enc, Offline, Iv, Iv2, Group, Group2, Node, Child, Member, OfSub };
    // Trace one row: Offline ("aaa") against Wenc ("zeta"). SortFunction puts online stations
    // first, so it answers false. LoginGroupSortFunction goes by name, and "aaa" is less than
    // "zeta", so it answers true.
    const OrderCase cases[] = {
        {"a node never comes before itself: top domain", Root, Root, false, false},
        {"itself: sub-domain", Sub, Sub, false, false},
        {"itself: station", Wenc, Wenc, false, false},
        {"itself: group node", Node, Node, false, false},
        {"two top domains: the first by name", Root2, Root, true, true},
        {"two top domains: not the second by name", Root, Root2, false, false},
        {"top domain before a station", Root, Wenc, true, true},
        {"sub-domains by name", Sub2, Sub, true, true},
        {"sub-domains by name, reversed", Sub, Sub2, false, false},
        {"a domain before its own station", Sub, OfSub, true, true},
        {"a station after its own domain", OfSub, Sub, false, false},
        {"a station of another domain before a sub-domain", Wenc, Sub, true, false},
        {"online before offline whatever the names", Wenc, Offline, true, false},
        {"offline after online (by name in groups)", Offline, Wenc, false, true},
        {"WENC before ENC whatever the names", Wenc, Enc, true, false},
        {"ENC after WENC (by name in groups)", Enc, Wenc, false, true},
        {"a station before a camera", Enc, Iv, true, true},
        {"a camera never before a station", Iv, Enc, false, false},
        {"cameras by name", Iv2, Iv, true, true},
        {"cameras by name, reversed", Iv, Iv2, false, false},
        {"a logic group before a node", Group, Node, true, true},
        {"two logic groups: by name in the tree, neither in groups", Group, Group2, true, false},
        {"two logic groups reversed: neither", Group2, Group, false, false},
        {"a node before its child node", Node, Child, false, true},
        {"a child node after its parent in groups", Child, Node, true, false},
        {"a node before its member", Node, Member, false, true},
        {"a member after its node in groups", Member, Node, true, false},
        {"an unrelated resource before a node", Iv, Node, true, true},
    };
    // Both orders are checked on every row, and each message names the order and the row, so a
    // failure points at a single case.
    for (const OrderCase& c : cases) {
        EXPECT_EQ(SortFunction(all[c.a], all[c.b]), c.sortFunction) << "SortFunction: " << c.what;
        EXPECT_EQ(LoginGroupSortFunction(all[c.a], all[c.b]), c.loginGroupSortFunction)
            << "LoginGroupSortFunction: " << c.what;
    }
}

// Every ordered pair is checked, 15 × 15 = 225 of them including each node against itself. A
// comparator that answers true both ways breaks the strict weak ordering that sorting algorithms
// require.
TEST_F(OrdersTest, NeitherOrderEverPutsBothNodesFirst)
{
    for (TPUResourceInfo* a : all) {
        for (TPUResourceInfo* b : all) {
            EXPECT_FALSE(SortFunction(a, b) && SortFunction(b, a)) << a->strName << " / " << b->strName;
            EXPECT_FALSE(LoginGroupSortFunction(a, b) && LoginGroupSortFunction(b, a))
                << a->strName << " / " << b->strName;
        }
    }
}

// A few hundred nodes of every kind, shuffled, sorted by both orders; under the
// sanitizers a read outside the list fails the test.
TEST(SortResourcesTest, SortsHundredsOfMixedNodesInsideTheList)
{
    Tree tree;
    std::vector<void*> list;
    const char* types[] = {"DOMAIN", "ST", "IV", "IA", "LogicGroup", "LogicGroupNode", "SG"};
    std::vector<TPUResourceInfo*> parents;
    // A fixed seed makes the 400 nodes, the shuffles and every comparison the same on every run,
    // so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        const std::string type = types[random() % 7];
        // A parent is always a node made earlier, so no cycle can form. No number is drawn for the
        // parent while the list is still empty, and about a third of the others get no parent.
        void* parent = parents.empty() || random() % 3 == 0 ? nullptr : parents[random() % parents.size()];
        // Names come from only 50 values, so duplicate names are common, and stations get a random
        // model and online state.
        TPUResourceInfo* n = type == "ST" ? tree.station("st" + std::to_string(random() % 50),
                                                         random() % 2 ? "WENC" : "ENC", random() % 2, parent)
                                          : tree.add(type, "n" + std::to_string(random() % 50), parent);
        parents.push_back(n);
        list.push_back(n);
    }
    // Both orders run over the same 400 nodes, each after a fresh shuffle of the list.
    for (ResourceOrder order : {&SortFunction, &LoginGroupSortFunction}) {
        std::shuffle(list.begin(), list.end(), random);
        std::vector<void*> before = list;
        SortResources(list, order);
        // Sorting the raw pointers before and after compares the two sets of nodes, not their
        // order. Equal sets show that the sort lost, repeated and invented no node, even where a
        // random tree makes the order inconsistent.
        std::sort(before.begin(), before.end());
        std::vector<void*> after = list;
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after) << "the sort keeps every node once";
    }
    // Where the order is consistent the result follows it: the top domains first.
    std::vector<TPUResourceInfo*> simple = {tree.add("IV", "b"), tree.add("DOMAIN", "z"), tree.add("IV", "a"),
                                            tree.add("DOMAIN", "y")};
    // Expected y, z, a, b: both domains come before both cameras, and each pair is ordered by
    // name.
    SortResources(simple, SortFunction);
    EXPECT_EQ(simple[0]->strName, "y");
    EXPECT_EQ(simple[1]->strName, "z");
    EXPECT_EQ(simple[2]->strName, "a");
    EXPECT_EQ(simple[3]->strName, "b");
}

// A station is searched through its vctPURes list by type and nResIdx, while a group node is
// searched through its sorted members by position.
TEST(GetSubResTest, FindsAStationsResourceAndAGroupMemberByPosition)
{
    Tree tree;
    TPUInfo* st = tree.station("st", "WENC", true);
    TPUResourceInfo* ivFirst = tree.add("IV", "first");
    TPUResourceInfo* ivSecond = tree.add("IV", "second");
    TPUResourceInfo* sg = tree.add("SG", "storage");
    ivFirst->nResIdx = 1;
    ivSecond->nResIdx = 1;
    // ivFirst and ivSecond share type and index, and ivFirst comes first in the list, so it is the
    // one returned.
    st->vctPURes = {sg, ivFirst, ivSecond};
    EXPECT_EQ(GetSubRes(st, "IV", 1), ivFirst) << "the first of two with type and index";
    EXPECT_EQ(GetSubRes(st, "SG", 0), sg);
    EXPECT_EQ(GetSubRes(st, "IV", 0), nullptr);
    // If the index were cut to a byte, 257 would become 1 and match ivFirst. A null result shows
    // the full value is compared.
    EXPECT_EQ(GetSubRes(st, "IV", 257), nullptr) << "no index wraps to a byte";
    EXPECT_EQ(GetSubRes(nullptr, "IV", 0), nullptr);
    // ivFirst is neither a station nor a group node, so no lookup applies to it.
    EXPECT_EQ(GetSubRes(ivFirst, "IV", 1), nullptr) << "any other node";

    // These three members are TLogicNode, not plain resources, and all hang under group.
    auto* group = tree.add<TLogicNode>("LogicGroupNode", "group");
    auto* b = tree.add<TLogicNode>("IV", "b", group);
    auto* a = tree.add<TLogicNode>("IV", "A", group);
    auto* off = tree.add<TLogicNode>("IV", "c", group, false);
    // The members are stored out of order on purpose. Lower-cased, their names are "c", "b" and
    // "a", so the sort must reorder all three.
    group->vctChild = {off, b, a};
    // After sorting the members read a, b, off, so position 0 is a even though it was stored last.
    EXPECT_EQ(GetSubRes(group, "IV", 0), a) << "sorted by lower-cased name first";
    // The assertion stops the test before vctChild is indexed below if the list has shrunk.
    ASSERT_EQ(group->vctChild.size(), 3u);
    EXPECT_EQ(group->vctChild[0], a) << "the member list stays sorted";
    EXPECT_EQ(group->vctChild[1], b);
    // Position 2 is off, which is offline, so an offline member is skipped rather than returned.
    EXPECT_EQ(GetSubRes(group, "IV", 2), nullptr) << "an offline member";
    EXPECT_EQ(GetSubRes(group, "IA", 1), nullptr) << "another type";
    EXPECT_EQ(GetSubRes(group, "IV", 3), nullptr) << "past the members";
    EXPECT_EQ(GetSubRes(group, "IV", -1), nullptr);
    auto* empty = tree.add<TLogicNode>("LogicGroupNode", "empty");
    EXPECT_EQ(GetSubRes(empty, "IV", 0), nullptr);
}

// The domain's vctPUInfo is read in list order, and a station counts as a storage unit when its
// strDeviceType is "CSU". csu therefore wins over csu2.
TEST(GetCSUResTest, TheFirstCentralStorageUnitInListOrder)
{
    Tree tree;
    auto* domain = tree.add<TDomainInfo>("DOMAIN", "d");
    TPUInfo* enc = tree.station("enc", "ENC", true, domain);
    TPUInfo* csu = tree.station("csu", "CSU", true, domain);
    TPUInfo* csu2 = tree.station("csu2", "CSU", true, domain);
    domain->vctPUInfo = {enc, csu, csu2};
    EXPECT_EQ(GetCSURes(domain), csu);
    // With no storage unit in the list, or with no domain at all, the answer is null.
    domain->vctPUInfo = {enc};
    EXPECT_EQ(GetCSURes(domain), nullptr);
    EXPECT_EQ(GetCSURes(nullptr), nullptr);
}

TEST(GetCSUResTest, TheTypeWordDecidesNotTheMakersModelName)
{
    // The platform's "Model" is the maker's name for the device; "Type" says what it is.
    Tree tree;
    auto* domain = tree.add<TDomainInfo>("DOMAIN", "d");
    // named carries "CSU" only in strModel and storage carries it only in strDeviceType, so the
    // expected result shows which field decides.
    TPUInfo* named = tree.station("named", "WENC", true, domain);
    named->strModel = "CSU";
    TPUInfo* storage = tree.station("storage", "CSU", true, domain);
    storage->strModel = "Standin";
    domain->vctPUInfo = {named, storage};
    EXPECT_EQ(GetCSURes(domain), storage);
}

TEST(MakeCameraResourceTest, AVideoInputWithItsDataFreedByTheLastHolder)
{
    auto node = MakeCameraResource("PU-1", 200, "大门");
    EXPECT_EQ(node->strPUResType, "IV");
    EXPECT_EQ(node->strPUID, "PU-1");
    // The cast reads the field as an unsigned byte, so 200 compares equal whether the field holds
    // it signed or unsigned.
    EXPECT_EQ(static_cast<uint8_t>(node->nResIdx), 200);
    EXPECT_EQ(node->strName, "大门");
    EXPECT_TRUE(node->bEnable);
    EXPECT_TRUE(node->bOnline);
    EXPECT_EQ(node->pParent, nullptr);
    EXPECT_EQ(node->pPU, nullptr);
    // The node's data must really be video-input data; dynamic_cast gives null for any other type.
    EXPECT_NE(dynamic_cast<omtx2_sdk::TIVData*>(node->pResData), nullptr);
}

} // namespace
