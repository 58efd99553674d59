// Logic-group queries through the flat API against the stand-in's platform
// model: groups read once, a sole group's top nodes, a node's resources
// before its child nodes, one page of 100, misnamed reply elements, a node
// outside any group, and nothing sent after a device login.
#include <gtest/gtest.h>

#include "KWYLib/Classes/CU_NC.h"
#include "Tests/KWYLib/PlatformFixture.h"

using namespace omtx2_sdk;
using namespace sdktest;

namespace {

// Builds one resource entry of a logic node. The PUID need not belong to any domain's PU, as "P9"
// in OneGroup shows.
standin::LogicResource LRes(const std::string& puid, const std::string& type, int idx, const std::string& name)
{
    standin::LogicResource r;
    r.puid = puid;
    r.type = type;
    r.idx = idx;
    r.name = name;
    return r;
}

// Resources and child nodes default to empty, so a leaf such as "Yard" needs only an index and a
// name. Both vectors are moved into the node.
standin::LogicNode Node(uint32_t index, const std::string& name, std::vector<standin::LogicResource> res = {},
                        std::vector<standin::LogicNode> nodes = {})
{
    standin::LogicNode n;
    n.index = index;
    n.name = name;
    n.resources = std::move(res);
    n.nodes = std::move(nodes);
    return n;
}

// A group holds only its top-level nodes. Deeper levels hang off each node's own nodes vector.
standin::LogicGroup Group(uint32_t index, const std::string& name, std::vector<standin::LogicNode> nodes)
{
    standin::LogicGroup g;
    g.index = index;
    g.name = name;
    g.nodes = std::move(nodes);
    return g;
}

// One camera listed by the root domain (so listed resources find their PU),
// one that no domain lists.
standin::PlatformModel Model(std::vector<standin::LogicGroup> groups)
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    // Only P1 is listed by the root, so only P1 can be matched when a node's resources are linked
    // to PUs.
    m.root.pus = {"P1"};
    standin::PlatformPU p1 = Pu("P1", "Front", "WENC", {Res("IV", 0, "Front"), Res("IA", 0, "Mic")});
    // P1 is offline, so a resource linked to it reads false. An unlinked resource keeps true,
    // which lets the test tell the two apart.
    p1.online = false;
    // P9 is known to the platform but listed by no domain, so its resource in a logic node finds
    // no PU.
    m.pus = {p1, Pu("P9", "Hidden", "WENC", {Res("IV", 0, "Hidden")})};
    m.groups = std::move(groups);
    return m;
}

std::vector<standin::LogicGroup> OneGroup()
{
    // Group 1 "School" has top nodes 10 "Rooms" and 20 "Yard". Rooms carries two resources and
    // child nodes 11 and 12, and Room A holds one audio resource.
    return {Group(1, "School",
                  {Node(10, "Rooms", {LRes("P1", "IV", 0, "Front"), LRes("P9", "IV", 0, "Hidden")},
                        {Node(11, "Room A", {LRes("P1", "IA", 0, "Mic")}), Node(12, "Room B")}),
                   Node(20, "Yard")})};
}

using LogicGroupTest = PlatformFixture;

TEST_F(LogicGroupTest, SoleGroupIsListedWithItsTopNodes)
{
    Start(Model(OneGroup()));
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    // With a null head, one call fills the head and the list. Because only one group exists, its
    // top nodes come in the same call.
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    ASSERT_NE(head, nullptr);
    // Only the group and its top level are listed, in reply order; Rooms' child nodes are not read
    // yet.
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"LogicGroup:School", "LogicGroupNode:Rooms", "LogicGroupNode:Yard"}));
    auto* group = static_cast<TLogicGroup*>(list[0]);
    EXPECT_EQ(group->nIndex, 1u);
    auto* rooms = static_cast<TLogicNode*>(list[1]);
    EXPECT_EQ(rooms->nIndex, 10u);
    // A top node's parent is the group object itself, not another node.
    EXPECT_EQ(rooms->pParent, group);
    // The top nodes' query: group 1, no parent, one page of 100.
    const auto sent = Sent("C_CAS_QueryPUGroupNode");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<PUGroup Index=\"1\" NodeIndex=\"0\" Offset=\"0\" Count=\"100\"></PUGroup>"),
              std::string::npos)
        << sent[0];

    // A second call sends nothing, whatever its refresh flag.
    const std::size_t before = RequestCount();
    // Both refresh values are tried against the same head, and the list must come back unchanged
    // each time.
    for (bool refresh : {false, true}) {
        std::vector<void*> again;
        ASSERT_EQ(KWY_GetLogicGroupInfo(head, again, refresh), 0);
        EXPECT_EQ(again, list);
    }
    EXPECT_EQ(RequestCount(), before);
    // A caller that passes no head gets the current one.
    TLogicGroupHead* none = nullptr;
    // A null head is filled from the cached tree rather than by a new query.
    ASSERT_EQ(KWY_GetLogicGroupInfo(none, list, false), 0);
    EXPECT_EQ(none, head);
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(LogicGroupTest, TwoGroupsAreListedAlone)
{
    // With two groups, the first call lists the groups only. The top-node query is left for
    // KWY_GetLogicGroupNode.
    Start(Model({Group(1, "School", {Node(10, "Rooms")}), Group(2, "Buses", {Node(30, "Bus 1")})}));
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"LogicGroup:School", "LogicGroup:Buses"}));
    EXPECT_TRUE(Sent("C_CAS_QueryPUGroupNode").empty());
    // The nodes of one group on demand.
    auto* buses = static_cast<TLogicGroup*>(list[1]);
    // A null parent node asks for the group's top level. The list is replaced by the group
    // followed by its nodes.
    ASSERT_EQ(KWY_GetLogicGroupNode(buses, list, nullptr, false), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"LogicGroup:Buses", "LogicGroupNode:Bus 1"}));
}

TEST_F(LogicGroupTest, NodeListsItsResourcesThenItsChildNodes)
{
    Start(Model(OneGroup()));
    // The root's PUs give listed resources their PU and online flag.
    TDomainInfo* root = nullptr;
    // Reading the root domain and its PUs first gives the later resource entries a PU to link to.
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetPUIDSets(root, list, false), 0);
    TLogicGroupHead* head = nullptr;
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    auto* rooms = static_cast<TLogicNode*>(list.at(1));

    // The list starts with the node itself, then its resources, then its child nodes: 1 + 2 + 2 =
    // 5 entries.
    ASSERT_EQ(KWY_GetLogicGroupNodeRes(rooms, list, false), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"LogicGroupNode:Rooms", "IV:Front", "IV:Hidden",
                                                     "LogicGroupNode:Room A", "LogicGroupNode:Room B"}));
    auto* front = static_cast<TLogicNode*>(list[1]);
    auto* hidden = static_cast<TLogicNode*>(list[2]);
    EXPECT_EQ(front->strPUID, "P1");
    EXPECT_EQ(front->pPU, root->vctPUInfo.at(0));
    EXPECT_FALSE(front->bOnline);  // taken from the PU
    EXPECT_NE(front->pResData, nullptr);
    // The resource records its parent node's index, 10, as well as a pointer to that node.
    EXPECT_EQ(front->nParentIndex, 10u);
    EXPECT_EQ(front->pParent, rooms);
    EXPECT_EQ(hidden->pPU, nullptr);  // no PU of the root has its PUID
    // With no PU to take the flag from, the resource stays online.
    EXPECT_TRUE(hidden->bOnline);
    auto* roomA = static_cast<TLogicNode*>(list[3]);
    EXPECT_EQ(roomA->pParent, rooms);
    const auto sent = Sent("C_CAS_QueryPUGroupResource");
    ASSERT_EQ(sent.size(), 1u);
    // NodeIndex 10 selects Rooms within group 1. One resource query covers the whole level.
    EXPECT_NE(sent[0].find("<PUGroup Index=\"1\" NodeIndex=\"10\" Offset=\"0\" Count=\"100\"></PUGroup>"),
              std::string::npos);

    // Read once: asked again, nothing is sent unless refresh is set.
    std::size_t before = RequestCount();
    std::vector<void*> again;
    ASSERT_EQ(KWY_GetLogicGroupNodeRes(rooms, again, false), 0);
    EXPECT_EQ(again, list);
    EXPECT_EQ(RequestCount(), before);
    // Passing Rooms as parent asks for its child nodes. These were read already, so nothing is
    // sent.
    ASSERT_EQ(KWY_GetLogicGroupNode(head->vctLogicGroup[0], again, rooms, false), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(again.at(0), rooms);
    // Refresh forces exactly one new request, for the child nodes only.
    ASSERT_EQ(KWY_GetLogicGroupNode(head->vctLogicGroup[0], again, rooms, true), 0);
    EXPECT_EQ(RequestCount(), before + 1);
    // KWY_GetLogicGroupNode lists child nodes only; Rooms' resources do not appear.
    EXPECT_EQ(Names(again),
              (std::vector<std::string>{"LogicGroupNode:Rooms", "LogicGroupNode:Room A", "LogicGroupNode:Room B"}));

    // A child node reads its own level.
    auto* roomA2 = static_cast<TLogicNode*>(again.at(1));
    // The node is taken from the refreshed list. Its resources are read with its own index, not
    // Rooms'.
    ASSERT_EQ(KWY_GetLogicGroupNodeRes(roomA2, list, false), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"LogicGroupNode:Room A", "IA:Mic"}));
}

TEST_F(LogicGroupTest, FailedResourceQueryStillReadsChildNodes)
{
    Start(Model(OneGroup()));
    // The resource query is answered with code 7 and an empty body.
    server_->setCustomReply("C_CAS_QueryPUGroupResource", standin::AccessServer::customResponse(7, ""));
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    auto* rooms = static_cast<TLogicNode*>(list.at(1));
    // The failed resource query does not fail the call: 0 is returned.
    ASSERT_EQ(KWY_GetLogicGroupNodeRes(rooms, list, false), 0);
    // Resources are missing, but the child nodes, read by a separate query, are still listed.
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"LogicGroupNode:Rooms", "LogicGroupNode:Room A", "LogicGroupNode:Room B"}));
}

TEST_F(LogicGroupTest, FailingGroupQueryReturnsItsCode)
{
    Start(Model(OneGroup()));
    // Only the group query fails, with code 12 and an empty body.
    server_->setCustomReply("C_CAS_QueryPUGroupInfo", standin::AccessServer::customResponse(12, ""));
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    // The platform's code is returned unchanged, and nothing is added to the list.
    EXPECT_EQ(KWY_GetLogicGroupInfo(head, list, false), 12);
    EXPECT_TRUE(list.empty());
}

TEST_F(LogicGroupTest, MisnamedElementsAreSkipped)
{
    standin::PlatformModel m = Model(OneGroup());
    m.faults.misnamedChildren = true;
    Start(m);
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"LogicGroup:School", "LogicGroupNode:Rooms", "LogicGroupNode:Yard"}));
    auto* rooms = static_cast<TLogicNode*>(list.at(1));
    ASSERT_EQ(KWY_GetLogicGroupNodeRes(rooms, list, false), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"LogicGroupNode:Rooms", "IV:Front", "IV:Hidden",
                                                     "LogicGroupNode:Room A", "LogicGroupNode:Room B"}));
}

TEST_F(LogicGroupTest, OnePageOf100)
{
    // 130 top nodes, more than one page of 100.
    std::vector<standin::LogicNode> nodes;
    for (uint32_t i = 1; i <= 130; ++i)
        nodes.push_back(Node(i, "N" + std::to_string(i)));
    // The second group keeps "Big" from being the sole group, so its nodes are read only on
    // demand.
    Start(Model({Group(1, "Big", nodes), Group(2, "Other", {})}));
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    auto* big = static_cast<TLogicGroup*>(list.at(0));
    ASSERT_EQ(KWY_GetLogicGroupNode(big, list, nullptr, false), 0);
    EXPECT_EQ(list.size(), 101u);  // the group and its first 100 nodes; no further page is asked
    // A single node query is sent, even though 30 nodes remain unread.
    EXPECT_EQ(Sent("C_CAS_QueryPUGroupNode").size(), 1u);
}

// A platform that answers more than the page asked for: each level still shows the
// first 100 entries of each kind, in reply order.
TEST_F(LogicGroupTest, AReplyBeyondThePageIsReadUpToIt)
{
    // The model's groups are empty. The node and resource replies come from the custom replies set
    // below.
    Start(Model({Group(1, "Big", {}), Group(2, "Other", {})}));
    std::string nodes, resources;
    // 150 nodes and 150 resources, so each reply exceeds the page of 100.
    for (int i = 1; i <= 150; ++i) {
        nodes += "<Node Index=\"" + std::to_string(i) + "\" Name=\"N" + std::to_string(i) + "\"/>";
        resources +=
            "<Res PUID=\"P" + std::to_string(i) + "\" Type=\"IV\" Idx=\"0\" Name=\"R" + std::to_string(i) + "\"/>";
    }
    server_->setCustomReply("C_CAS_QueryPUGroupNode", standin::AccessServer::customResponse(0, nodes));
    server_->setCustomReply("C_CAS_QueryPUGroupResource", standin::AccessServer::customResponse(0, resources));
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    ASSERT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    auto* big = static_cast<TLogicGroup*>(list.at(0));
    ASSERT_EQ(KWY_GetLogicGroupNode(big, list, nullptr, false), 0);
    ASSERT_EQ(list.size(), 101u);
    // Index 0 is the group, so index 100 holds the hundredth node, N100.
    EXPECT_EQ(static_cast<TLogicNode*>(list.at(100))->strName, "N100");
    auto* first = static_cast<TLogicNode*>(list.at(1));
    ASSERT_EQ(KWY_GetLogicGroupNodeRes(first, list, false), 0);
    ASSERT_EQ(list.size(), 201u);  // the node, its first 100 resources, its first 100 nodes
    // Entry 0 is the node, entries 1 to 100 are R1 to R100, and entry 101 starts the child nodes
    // with N1.
    EXPECT_EQ(static_cast<TLogicNode*>(list.at(100))->strName, "R100");
    EXPECT_EQ(static_cast<TLogicNode*>(list.at(101))->strName, "N1");
}

TEST_F(LogicGroupTest, NodeOutsideAnyGroupGives9006)
{
    Start(Model(OneGroup()));
    // A default node with only its type set, linked to no group.
    TLogicNode loose;
    loose.strPUResType = NC_RES_LOGIC_GROUP_NODE;
    TLogicNode* p = &loose;
    std::vector<void*> list;
    const std::size_t before = RequestCount();
    // The node's missing group is caught before any request is sent.
    EXPECT_EQ(KWY_GetLogicGroupNodeRes(p, list, false), KWY_ERR_BAD_REQUEST);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(LogicGroupTest, DeviceLoginSendsNothing)
{
    // The second argument 0 gives the device login this test is named for.
    Start(Model(OneGroup()), 0);
    const std::size_t before = RequestCount();
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    // A device login returns 0 with an empty list rather than an error.
    EXPECT_EQ(KWY_GetLogicGroupInfo(head, list, false), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(LogicGroupTest, WithoutLoginNothingIsSent)
{
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    // Without any login, -1 is returned and the head is left null.
    EXPECT_EQ(KWY_GetLogicGroupInfo(head, list, false), -1);
    EXPECT_EQ(head, nullptr);
}

}  // namespace
