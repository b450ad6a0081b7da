/*
 * Keeps a doubly linked list whose nodes own copies of the caller's bytes. The two sentinels mean
 * that linking and unlinking need no special case for the ends. Insertion and removal each adjust
 * the count and drop the array view, which is rebuilt only on request. Emptying a list goes
 * through the ordinary removal, one node after another.
 */
#include "util/list.h"

#include "util/last_error.h"

#include <cstring>
#include <new>

namespace kel {
namespace {

// Only rewires the sentinels and releases no nodes, so a list in use must go through RemoveAll
// first. The allocated flag is left as it was.
void Reset(util_list* list) {
    list->head.prev = nullptr;
    list->head.next = &list->tail;
    list->head.owner = list;
    list->tail.prev = &list->head;
    list->tail.next = &list->tail;
    list->tail.owner = list;
    list->count = 0;
    std::vector<uint8_t*>().swap(list->array);
}

void DropArrayView(util_list* list) {
    std::vector<uint8_t*>().swap(list->array);
}

// True for a node between the sentinels of its list, with both neighbours pointing back.
bool IsLinkedNode(const util_list_node* node) {
    // The owner and both neighbours are read through the node, so it must still be a live object;
    // a pointer to a released node may not be passed.
    if (node == nullptr || node->owner == nullptr || node == &node->owner->head ||
        node == &node->owner->tail || node->prev == nullptr || node->next == nullptr)
        return false;
    return node->prev->next == node && node->next->prev == node;
}

void RemoveAll(util_list* list) {
    util_list_node* node = util_list_first(list);
    while (node != nullptr)
        node = util_list_remove(node);
}

} // namespace

util_list::util_list() {
    Reset(this);
}

util_list::~util_list() {
    RemoveAll(this);
}

// The list must already be constructed, because its existing links are walked to release the
// nodes.
int util_list_init(util_list* list) {
    if (list == nullptr) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    RemoveAll(list);
    Reset(list);
    return 1;
}

std::unique_ptr<util_list> util_list_create() {
    try {
        auto list = std::make_unique<util_list>();
        list->allocated = 1;
        return list;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

util_list_node* util_list_first(util_list* list) {
    if (list == nullptr) {
        util_set_last_error(kUtilInvalidArgument);
        return nullptr;
    }
    return list->head.next == &list->tail ? nullptr : list->head.next;
}

util_list_node* util_list_next(util_list_node* node) {
    if (node == nullptr || node->owner == nullptr) {
        util_set_last_error(kUtilInvalidArgument);
        return nullptr;
    }
    // The head sentinel is accepted too and yields the first node, or none when the list is empty.
    if (node == &node->owner->tail || node->next == &node->owner->tail)
        return nullptr;
    return node->next;
}

util_list_node* util_list_insert_after(util_list_node* node, const void* payload, int32_t length) {
    // The head is let in by name because IsLinkedNode refuses both sentinels. The tail stays
    // refused, since nothing may follow it.
    const bool linked = node != nullptr && node->owner != nullptr &&
                        (node == &node->owner->head || IsLinkedNode(node));
    if (!linked || length < 0 || (payload == nullptr && length > 0)) {
        util_set_last_error(kUtilInvalidArgument);
        return nullptr;
    }
    // The node is completed before any link changes, so running out of memory leaves the list and
    // its array view untouched.
    std::unique_ptr<util_list_node> created;
    try {
        created = std::make_unique<util_list_node>();
        created->payload.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (length > 0)
        std::memcpy(created->payload.data(), payload, static_cast<size_t>(length));
    created->length = length;

    util_list* list = node->owner;
    // The list owns its nodes through the links from here on; util_list_remove takes
    // the ownership back.
    util_list_node* added = created.release();
    added->owner = list;
    added->prev = node;
    added->next = node->next;
    // The old follower must be updated before node->next is overwritten, as it is reached through
    // that pointer.
    node->next->prev = added;
    node->next = added;
    ++list->count;
    DropArrayView(list);
    return added;
}

int util_list_append(util_list* list, const void* payload, int32_t length) {
    if (list == nullptr || length < 0 || (payload == nullptr && length > 0)) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    if (length == 0)
        return 1;
    // In an empty list tail.prev is the head sentinel, so the first payload needs no separate
    // path.
    return util_list_insert_after(list->tail.prev, payload, length) != nullptr ? 1 : 0;
}

util_list_node* util_list_remove(util_list_node* node) {
    if (!IsLinkedNode(node)) {
        util_set_last_error(kUtilInvalidArgument);
        return nullptr;
    }
    util_list* list = node->owner;
    // Taken before the node is released, and never the tail sentinel, so callers can loop until
    // they get null.
    util_list_node* follower = node->next == &list->tail ? nullptr : node->next;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    --list->count;
    DropArrayView(list);
    std::unique_ptr<util_list_node> released(node);
    return follower;
}

void util_list_free(util_list* list) {
    if (list == nullptr)
        return;
    RemoveAll(list);
    Reset(list);
}

void util_list_free(std::unique_ptr<util_list>& list) {
    if (list == nullptr)
        return;
    util_list_free(list.get());
    // A list not made by util_list_create is emptied but stays with the caller's pointer.
    if (list->allocated == 1)
        list.reset();
}

int util_list_array_view(util_list* list) {
    if (list == nullptr) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    // An existing view is current, because every insertion and removal drops it. Its pointers lead
    // into the nodes' payloads and hold only until the next such change.
    if (list->count == 0 || !list->array.empty())
        return 1;
    std::vector<uint8_t*> view;
    try {
        view.reserve(static_cast<size_t>(list->count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (util_list_node* node = list->head.next; node != &list->tail; node = node->next) {
        // Stops a chain longer than the count before the reserved space is exceeded: with count 2,
        // a third node fails here. The check after the loop catches a chain that is too short.
        if (node == nullptr || view.size() == static_cast<size_t>(list->count)) {
            util_set_last_error(kUtilInvalidArgument);
            return 0;
        }
        view.push_back(node->payload.empty() ? nullptr : node->payload.data());
    }
    if (view.size() != static_cast<size_t>(list->count)) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    list->array = std::move(view);
    return 1;
}

} // namespace kel
