// Doubly linked list of private payload copies, with head and tail sentinels inside the
// list object and an on-request array view of the payloads for indexed access.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kel {

struct util_list;

struct util_list_node {
    util_list_node() = default;
    util_list_node(const util_list_node&) = delete;
    util_list_node& operator=(const util_list_node&) = delete;

    util_list_node* prev = nullptr;
    util_list_node* next = nullptr;
    int32_t length = 0;           // payload bytes
    std::vector<uint8_t> payload; // private copy of the caller's bytes; empty for length 0
    util_list* owner = nullptr;   // the list the node is linked into, none when unlinked
};

struct util_list {
    util_list();
    ~util_list(); // releases every node still linked
    util_list(const util_list&) = delete;
    util_list& operator=(const util_list&) = delete;

    util_list_node head;         // head.next: the first node, or &tail when empty
    util_list_node tail;         // tail.prev: the last node; tail.next is &tail
    int32_t count = 0;           // number of nodes
    std::vector<uint8_t*> array; // payload pointers in list order (null for length 0);
                                 // built by util_list_array_view, dropped on every change
    int32_t allocated = 0;       // 1 when made by util_list_create
};

// Empties list (releasing its nodes) and makes it ready for use. Returns 1; 0 with
// error 10022 when list is missing.
int util_list_init(util_list* list);

// Returns a new, empty list with allocated = 1, or none when memory runs out.
std::unique_ptr<util_list> util_list_create();

// Returns the first node, or none when the list is empty (error 10022 when list is missing).
util_list_node* util_list_first(util_list* list);

// Returns the node after node, or none at the end (error 10022 when node is missing or
// not linked).
util_list_node* util_list_next(util_list_node* node);

// Links a new node holding a copy of length bytes of payload after node (which may be the
// head sentinel). Returns the new node; none with error 10022 when node is missing, not
// linked or the tail sentinel, when length is negative or payload missing for length > 0;
// none when memory runs out.
util_list_node* util_list_insert_after(util_list_node* node, const void* payload, int32_t length);

// Appends a copy of length bytes of payload. Returns 1 on success, and 1 without storing
// anything for length 0; 0 when memory runs out, 0 with error 10022 for a missing list or
// payload or a negative length.
int util_list_append(util_list* list, const void* payload, int32_t length);

// Unlinks and releases node and its copy. Returns the node that followed it, or none when
// it was the last; none with error 10022 when node is missing or not linked.
util_list_node* util_list_remove(util_list_node* node);

// Removes every node, drops the array view and sets the count to 0. Returns nothing.
void util_list_free(util_list* list);
// As above, then releases the list object when the library allocated it (list becomes none).
void util_list_free(std::unique_ptr<util_list>& list);

// Builds the array view once (nothing to do when it exists or the list is empty).
// Returns 1 on success; 0 when memory runs out; 0 with error 10022 when list is missing
// or its nodes do not match its count.
int util_list_array_view(util_list* list);

} // namespace kel
