// libsoundhw: a malloc'd array of plain records that grows as the input asks, without the C++ runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace soundhw {

// Items are moved with realloc, so only plain records go in. Every growth that fails says so
// (false) and leaves what was there untouched.
template <typename T>
class GrowArray {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with realloc");

public:
    GrowArray() noexcept = default;
    ~GrowArray() { std::free(m_items); }
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;

    bool push(const T& item) noexcept { return append(&item, 1); }

    bool append(const T* items, std::size_t count) noexcept {
        if (count > m_cap - m_size && !reserve(count)) return false;
        if (count > 0) std::memcpy(m_items + m_size, items, count * sizeof(T));
        m_size += count;
        return true;
    }

    // Room for `more` items past the current ones; false when out of memory.
    bool reserve(std::size_t more) noexcept {
        if (more <= m_cap - m_size) return true;
        if (more > SIZE_MAX / sizeof(T) - m_size) return false;
        std::size_t cap = m_cap == 0 ? 16 : m_cap;
        while (cap - m_size < more) cap = cap > SIZE_MAX / sizeof(T) / 2 ? m_size + more : cap * 2;
        T* grown = static_cast<T*>(std::realloc(m_items, cap * sizeof(T)));
        if (grown == nullptr) return false;
        m_items = grown;
        m_cap = cap;
        return true;
    }

    // For writing straight into the room reserve() made.
    T* end() noexcept { return m_items + m_size; }
    void grew(std::size_t count) noexcept { m_size += count; }
    void truncate(std::size_t size) noexcept {
        if (size < m_size) m_size = size;
    }

    T* data() noexcept { return m_items; }
    const T* data() const noexcept { return m_items; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    T& operator[](std::size_t i) noexcept { return m_items[i]; }
    const T& operator[](std::size_t i) const noexcept { return m_items[i]; }
    T& back() noexcept { return m_items[m_size - 1]; }

private:
    T* m_items = nullptr;
    std::size_t m_size = 0;
    std::size_t m_cap = 0;
};

}  // namespace soundhw
