// libsoundhw: an in-place heap sort of plain records, for sorting without std::sort's out-of-line helpers.
#pragma once

#include <cstddef>
#include <utility>

namespace soundhw {

// Sorts items[0..count) by `less`. Not stable: callers give equal keys a tie-breaker.
template <typename T, typename Less>
void heapSort(T* items, std::size_t count, Less less) {
    auto siftDown = [&](std::size_t root, std::size_t end) {
        for (;;) {
            std::size_t child = 2 * root + 1;
            if (child >= end) return;
            if (child + 1 < end && less(items[child], items[child + 1])) ++child;
            if (!less(items[root], items[child])) return;
            std::swap(items[root], items[child]);
            root = child;
        }
    };
    for (std::size_t i = count / 2; i-- > 0;) siftDown(i, count);
    for (std::size_t end = count; end > 1;) {
        --end;
        std::swap(items[0], items[end]);
        siftDown(0, end);
    }
}

}  // namespace soundhw
