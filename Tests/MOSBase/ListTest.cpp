// Intrusive singly linked list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "List.h"

namespace {

// The list links nodes through the first member, so next must stay first; the key test expects
// List_FindByKey to read the int32_t trans placed right after that pointer.
struct Packet {
    Packet *next;
    int32_t trans;
    int payload;
};

// Walks the list from List_First through List_Next and collects each node's trans in list order,
// so one comparison checks both content and order; an empty list gives an empty vector.
std::vector<int32_t> keys(MOS_LIST *list)
{
    std::vector<int32_t> out;
    for (void *p = List_First(list); p; p = List_Next(list, p)) {
        out.push_back(static_cast<Packet *>(p)->trans);
    }
    return out;
}

// Counts release callbacks across List_RemoveFree and List_Clear; the test resets it before use.
int g_released;
void release(void *p)
{
    ++g_released;
    // Marks the node so the test can see which one was handed to the release function.
    static_cast<Packet *>(p)->payload = -1;
}

}  // namespace

TEST(ListTest, RemoveKeepsFirstLastAndCountConsistent)
{
    struct Case {
        const char *name;
        std::vector<int> remove;  // indexes into nodes 0..2
        std::vector<int32_t> left;
        int32_t lastKey;          // -1: list empty
    };
    // The three nodes carry keys 10, 11 and 12; for "last", removing key 12 must move pLast back
    // to the node with 11, so the later push gives 10, 11, 99.
    const Case cases[] = {
        {"first", {0}, {11, 12}, 12},
        {"middle", {1}, {10, 12}, 12},
        {"last moves last to predecessor", {2}, {10, 11}, 11},
        {"all", {0, 1, 2}, {}, -1},
        {"twice is a no-op", {1, 1}, {10, 12}, 12},
    };
    for (const auto &c : cases) {
        // Built anew for each case so every case starts from unlinked nodes whose next is null.
        Packet nodes[3] = {{nullptr, 10, 0}, {nullptr, 11, 0}, {nullptr, 12, 0}};
        MOS_LIST list;
        List_Init(&list);
        for (auto &n : nodes) List_PushBack(&list, &n);
        // In the "twice" case index 1 is removed a second time, when it is no longer in the list.
        for (int i : c.remove) List_Remove(&list, &nodes[i]);
        EXPECT_EQ(c.left, keys(&list)) << c.name;
        EXPECT_EQ(static_cast<int32_t>(c.left.size()), List_Count(&list)) << c.name;
        // A lastKey of -1 marks the empty outcome, where both ends must be null.
        if (c.lastKey < 0) {
            EXPECT_EQ(nullptr, list.pFirst) << c.name;
            EXPECT_EQ(nullptr, list.pLast) << c.name;
        } else {
            EXPECT_EQ(c.lastKey, reinterpret_cast<Packet *>(list.pLast)->trans) << c.name;
            // Appending after a removal must link from the corrected last node.
            Packet extra{nullptr, 99, 0};
            // If pLast still pointed at a removed node, 99 would be linked from that node and
            // would not show up in keys.
            List_PushBack(&list, &extra);
            std::vector<int32_t> expect = c.left;
            expect.push_back(99);
            EXPECT_EQ(expect, keys(&list)) << c.name;
        }
    }
}

TEST(ListTest, RemovingANodeOfAnotherListChangesNothing)
{
    Packet a{nullptr, 1, 0}, b{nullptr, 2, 0}, stranger{nullptr, 3, 0};
    MOS_LIST list;
    List_Init(&list);
    List_PushBack(&list, &a);
    List_PushBack(&list, &b);
    // The stranger was never pushed, so the list must keep 1, 2 and a count of 2.
    List_Remove(&list, &stranger);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), keys(&list));
    EXPECT_EQ(2, List_Count(&list));
}

TEST(ListTest, PopFrontOnEmptyListGivesNullAndCountZero)
{
    MOS_LIST list;
    List_Init(&list);
    EXPECT_EQ(nullptr, List_PopFront(&list));
    EXPECT_EQ(0, List_Count(&list));
    Packet a{nullptr, 1, 0};
    List_PushBack(&list, &a);
    EXPECT_EQ(&a, List_PopFront(&list));
    // Popping the only node has to clear pLast as well as pFirst.
    EXPECT_EQ(nullptr, list.pLast);
    EXPECT_EQ(nullptr, List_PopFront(&list));
    EXPECT_EQ(0, List_Count(&list));
}

TEST(ListTest, FindByKeyReadsTheKeyAfterTheNextPointer)
{
    // Two nodes share key 8, and only the earlier one counts as a match.
    Packet nodes[3] = {{nullptr, 7, 0}, {nullptr, 8, 0}, {nullptr, 8, 1}};
    MOS_LIST list;
    List_Init(&list);
    for (auto &n : nodes) List_PushBack(&list, &n);
    EXPECT_EQ(&nodes[1], List_FindByKey(&list, 8));  // the first match
    EXPECT_EQ(&nodes[0], List_FindByKey(&list, 7));
    EXPECT_EQ(nullptr, List_FindByKey(&list, 9));
}

TEST(ListTest, ReleaseFunctionsSeeEveryNode)
{
    Packet nodes[3] = {{nullptr, 1, 0}, {nullptr, 2, 0}, {nullptr, 3, 0}};
    MOS_LIST list;
    List_Init(&list);
    for (auto &n : nodes) List_PushBack(&list, &n);
    g_released = 0;
    // Unlinks nodes[1] and calls release once for it.
    List_RemoveFree(&list, &nodes[1], release);
    EXPECT_EQ(1, g_released);
    EXPECT_EQ(-1, nodes[1].payload);
    // Releases the two remaining nodes, which brings the count to 3.
    List_Clear(&list, release);
    EXPECT_EQ(3, g_released);
    EXPECT_EQ(0, List_Count(&list));
    EXPECT_EQ(nullptr, list.pFirst);
    EXPECT_EQ(nullptr, list.pLast);
}

TEST(ListTest, FreeAllReturnsNodesToTheSystemAllocator)
{
    MOS_LIST list;
    List_Init(&list);
    for (int i = 0; i < 5; ++i) {
        // The nodes come from malloc because List_FreeAll hands them back to the system allocator,
        // so stack nodes like those in the other tests cannot be used.
        auto *p = static_cast<Packet *>(std::malloc(sizeof(Packet)));
        p->trans = i;
        List_PushBack(&list, p);
    }
    List_FreeAll(&list);  // the leak checker fails the test if any node is lost
    EXPECT_EQ(0, List_Count(&list));
    EXPECT_EQ(nullptr, List_First(&list));
}
