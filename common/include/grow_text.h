// A text that grows in malloc'd memory, without the C++ runtime: for the platform stand-ins and the library alike.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace daap {

// May hold NUL bytes; kept NUL-terminated once anything was stored. Every call that can run out
// of memory says so and leaves the text as it was.
class GrowText {
public:
    GrowText() = default;
    ~GrowText() { std::free(m_data); }
    GrowText(const GrowText&) = delete;
    GrowText& operator=(const GrowText&) = delete;

    char* data() noexcept { return m_data; }
    const char* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_len; }
    void clear() noexcept { resize(0); }
    // Shortens (never lengthens) the text.
    void resize(std::size_t len) noexcept {
        m_len = len;
        if (m_data != nullptr) m_data[len] = '\0';
    }
    bool assign(const char* text, std::size_t len) noexcept {
        m_len = 0;
        return append(text, len);
    }
    bool append(const char* text, std::size_t len) noexcept {
        if (m_len + len + 1 > m_cap) {
            // A text stored whole in one piece takes exactly its size; one built of pieces doubles.
            std::size_t cap = m_cap == 0 ? len + 1 : m_cap * 2;
            if (cap < m_len + len + 1) cap = m_len + len + 1;
            char* bigger = static_cast<char*>(std::realloc(m_data, cap));
            if (bigger == nullptr) return false;
            m_data = bigger;
            m_cap = cap;
        }
        std::memcpy(m_data + m_len, text, len);
        m_len += len;
        m_data[m_len] = '\0';
        return true;
    }
    // Hands the text over as a NUL-terminated block the caller frees (shrunk to its size; an
    // empty text when nothing was stored); this text is empty afterwards. Null when no memory
    // could be had, the text then kept.
    char* release() noexcept {
        if (m_data != nullptr && m_cap > m_len + 1) {
            if (char* fit = static_cast<char*>(std::realloc(m_data, m_len + 1))) m_data = fit;
        }
        char* out = m_data != nullptr ? m_data : static_cast<char*>(std::calloc(1, 1));
        if (out == nullptr) return nullptr;
        m_data = nullptr;
        m_len = m_cap = 0;
        return out;
    }

private:
    char* m_data = nullptr;
    std::size_t m_len = 0;
    std::size_t m_cap = 0;
};

}  // namespace daap
