#pragma once
// A doubly linked list threaded through links its owner keeps elsewhere (the
// world's systems keep them in front of a component in its pool block). A Node has
// `Node* next` and `Node* previous`, both null while it is in no list; a node is in
// one list at most.

#include <cstdint>

namespace engine::hydra {

template <class Node>
class IntrusiveList {
public:
    // Nothing for a node already in the list.
    void pushBack(Node* node) {
        if (contains(node)) return;
        node->previous = tail;
        node->next = nullptr;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
    }

    // Nothing for a node not in the list.
    void remove(Node* node) {
        if (!contains(node)) return;
        if (node->previous)
            node->previous->next = node->next;
        else
            head = node->next;
        if (node->next)
            node->next->previous = node->previous;
        else
            tail = node->previous;
        node->next = node->previous = nullptr;
        --count;
    }

    bool contains(const Node* node) const { return node->previous || node->next || head == node; }
    uint32_t size() const { return count; }
    Node* front() const { return head; }

    // `f` may remove the node it is given.
    template <class F>
    void forEach(F&& f) const {
        for (Node* node = head; node;) {
            Node* next = node->next;
            f(node);
            node = next;
        }
    }

private:
    Node* head = nullptr;
    Node* tail = nullptr;
    uint32_t count = 0;
};

}  // namespace engine::hydra
