/*
 * Exercises the doubly linked list through its public functions and, where those hide the
 * structure, through its fields. The head and tail are nodes inside the list object that hold no
 * payload, so the walks stop at them. Most tests build a short list with Append, change it, and
 * compare Payloads with the expected order. Refused calls are told apart by the last error, which
 * is set to 0 beforehand.
 */
#include "util/list.h"

#include "util/last_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = util_list_create();
        ASSERT_NE(list, nullptr);
        util_set_last_error(0);
    }

    // An ASSERT that fails here leaves only this helper; the calling test is marked failed but
    // runs on.
    void Append(const std::string& text) {
        ASSERT_EQ(util_list_append(list.get(), text.data(), static_cast<int32_t>(text.size())), 1);
    }

    // The payloads in list order, walking the links both ways.
    std::vector<std::string> Payloads() const {
        std::vector<std::string> forward;
        for (util_list_node* n = util_list_first(list.get()); n != nullptr; n = util_list_next(n))
            forward.emplace_back(n->payload.begin(), n->payload.end());
        std::vector<std::string> backward;
        // Each payload is put in front, so the walk from the tail yields forward order. A node
        // whose prev link was not updated shows up as a difference between the two vectors.
        for (util_list_node* n = list->tail.prev; n != &list->head; n = n->prev)
            backward.emplace(backward.begin(), n->payload.begin(), n->payload.end());
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(forward.size(), static_cast<size_t>(list->count));
        return forward;
    }

    std::unique_ptr<util_list> list;
};

TEST_F(ListTest, AppendsCopiesInOrder) {
    std::string text = "one";
    Append(text);
    text = "two";
    Append(text);
    // Changing the source after the append shows that the list holds its own bytes.
    text[0] = 'X';
    EXPECT_EQ(Payloads(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(util_list_first(list.get())->length, 3);
    EXPECT_EQ(util_list_first(list.get())->owner, list.get());
    EXPECT_EQ(list->allocated, 1);
}

TEST_F(ListTest, ZeroLengthAppendStoresNothingAndSucceeds) {
    Append("a");
    // Length 0 counts as success whether or not the pointer is null, and the count stays at 1.
    EXPECT_EQ(util_list_append(list.get(), "ignored", 0), 1);
    EXPECT_EQ(util_list_append(list.get(), nullptr, 0), 1);
    EXPECT_EQ(list->count, 1);
}

TEST_F(ListTest, InsertsAfterTheHeadAndAfterANode) {
    Append("c");
    // Inserting after the head puts a node first: c becomes a, c, and then b after a gives a, b,
    // c.
    util_list_node* a = util_list_insert_after(&list->head, "a", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(util_list_insert_after(a, "b", 1), nullptr);
    EXPECT_EQ(Payloads(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ListTest, RemoveReturnsTheFollower) {
    Append("a");
    Append("b");
    Append("c");
    util_list_node* a = util_list_first(list.get());
    util_list_node* b = util_list_next(a);
    util_list_node* c = util_list_next(b);
    EXPECT_EQ(util_list_remove(b), c);
    EXPECT_EQ(Payloads(), (std::vector<std::string>{"a", "c"}));
    // Null here means that no node follows. Refused calls also return null, so the last error,
    // still 0 at the end, is what tells the two apart.
    EXPECT_EQ(util_list_remove(c), nullptr);
    EXPECT_EQ(util_list_remove(a), nullptr);
    EXPECT_EQ(util_list_first(list.get()), nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(util_last_error(), 0);
}

TEST_F(ListTest, RejectsMissingAndUnlinkedNodes) {
    Append("a");
    util_list_node stray;
    // Claims the list but is not between its neighbours: must not be unlinked from it.
    util_list_node forged;
    forged.owner = list.get();
    forged.prev = &list->head;
    forged.next = &list->tail;
    // A typed variable is needed because a bare nullptr in the braced list would have a different
    // type and stop the loop from compiling.
    util_list_node* missing = nullptr;
    for (util_list_node* node : {&stray, &forged, &list->head, &list->tail, missing}) {
        // Cleared on each pass so that an error left by the previous node cannot satisfy the
        // check.
        util_set_last_error(0);
        EXPECT_EQ(util_list_remove(node), nullptr);
        EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    }
    // The head is left out because inserting after it is legal, while nothing may follow the tail.
    for (util_list_node* node : {&stray, &forged, &list->tail, missing}) {
        util_set_last_error(0);
        EXPECT_EQ(util_list_insert_after(node, "x", 1), nullptr);
        EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    }
    util_set_last_error(0);
    EXPECT_EQ(util_list_insert_after(&list->head, nullptr, 1), nullptr);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    util_set_last_error(0);
    EXPECT_EQ(util_list_init(nullptr), 0);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    EXPECT_EQ(Payloads(), (std::vector<std::string>{"a"}));
}

TEST_F(ListTest, ArrayViewIsDroppedOnEveryChange) {
    EXPECT_EQ(util_list_array_view(list.get()), 1);
    EXPECT_TRUE(list->array.empty());

    Append("a");
    Append("b");
    ASSERT_EQ(util_list_array_view(list.get()), 1);
    ASSERT_EQ(list->array.size(), 2u);
    // The view holds pointers to the nodes' own payload bytes, not copies, so it must not outlast
    // a change to the list.
    EXPECT_EQ(list->array[0], util_list_first(list.get())->payload.data());
    EXPECT_EQ(*list->array[1], 'b');

    util_list_insert_after(&list->head, "z", 1);
    EXPECT_TRUE(list->array.empty());
    ASSERT_EQ(util_list_array_view(list.get()), 1);
    ASSERT_EQ(list->array.size(), 3u);
    EXPECT_EQ(*list->array[0], 'z');

    util_list_remove(util_list_first(list.get()));
    EXPECT_TRUE(list->array.empty());
}

TEST_F(ListTest, ArrayViewRefusesACountThatDoesNotMatchTheNodes) {
    Append("a");
    Append("b");
    // The list has two nodes, so 1 and 3 are one too few and one too many. Both must fail and
    // leave no partial view.
    for (int32_t wrong : {1, 3}) {
        list->count = wrong;
        util_set_last_error(0);
        EXPECT_EQ(util_list_array_view(list.get()), 0);
        EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
        EXPECT_TRUE(list->array.empty());
    }
    // Puts the true count back before the fixture destroys the list.
    list->count = 2;
}

TEST_F(ListTest, FreeReleasesAnAllocatedList) {
    // For a list made by util_list_create, freeing also resets the caller's unique_ptr, so the
    // list cannot be freed a second time through it.
    util_list_free(list);
    EXPECT_EQ(list, nullptr);

    list = util_list_create();
    Append("a");
    Append("b");
    util_list_array_view(list.get());
    util_list_free(list); // nodes, copies and view go too: the leak checker would say
    EXPECT_EQ(list, nullptr);
}

// A list set up with util_list_init has allocated at 0, so freeing it drops the nodes but leaves
// the object linked and ready for another append without a new init.
TEST(CallerOwnedList, FreeEmptiesButKeepsTheObject) {
    util_list list;
    ASSERT_EQ(util_list_init(&list), 1);
    EXPECT_EQ(list.allocated, 0);
    ASSERT_EQ(util_list_append(&list, "abc", 3), 1);
    util_list_free(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(util_list_first(&list), nullptr);
    EXPECT_EQ(util_list_append(&list, "again", 5), 1);
    EXPECT_EQ(list.count, 1);
}

} // namespace
} // namespace kel
