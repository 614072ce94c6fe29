// The one owner of a linked list handed out by a C interface, freed with that interface's release call.
#pragma once

#include <cstddef>

namespace daap {

// Node is the list's node type; Release frees a whole list from its head (the Release_ function
// that goes with the call that built it). Move-only; nothing is freed after release().
template <typename Node, auto Release>
class CList {
public:
    explicit CList(Node* head = nullptr) noexcept : m_head(head) {}
    ~CList() { reset(); }
    CList(CList&& other) noexcept : m_head(other.release()) {}
    CList& operator=(CList&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    Node* get() const noexcept { return m_head; }
    explicit operator bool() const noexcept { return m_head != nullptr; }

    // For the C call that fills in a list: `Build(..., list.out())`; what was held is freed first.
    Node** out() noexcept {
        reset();
        return &m_head;
    }

    Node* release() noexcept {
        Node* head = m_head;
        m_head = nullptr;
        return head;
    }

    void reset(Node* head = nullptr) noexcept {
        if (m_head != nullptr) Release(m_head);
        m_head = head;
    }

private:
    Node* m_head;
};

}  // namespace daap
