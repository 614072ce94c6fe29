// Allocation failure injection: one chosen operator new of a call throws std::bad_alloc.
#pragma once

#include <cstdlib>
#include <new>

// This header defines the program's replacement operator new and delete. They live here rather
// than in the support library because every program refers to operator new, so a library
// object defining it would be linked into every test. Include this header from the one source
// file of a test program that injects failures (a second inclusion fails to link).

namespace testing_support {

namespace alloc_failure_detail {
inline long countdown = -1;    // allocations let through before one fails; -1: none fails
inline bool injected = false;  // the armed failure was thrown
}  // namespace alloc_failure_detail

enum class AllocationRun {
    kFailureInjected,  // the chosen allocation was made and failed
    kCompleted,        // the call made fewer allocations than that
    kThrew,            // an exception escaped the call
};

// Calls `call` with its n-th allocation (0: the first, the library's included) throwing
// std::bad_alloc once. Allocations before and after the call are left alone.
template <class Call>
AllocationRun runFailingAllocation(long n, Call&& call) {
    namespace d = alloc_failure_detail;
    d::injected = false;
    d::countdown = n;
    try {
        call();
    } catch (...) {
        d::countdown = -1;
        return AllocationRun::kThrew;
    }
    d::countdown = -1;
    return d::injected ? AllocationRun::kFailureInjected : AllocationRun::kCompleted;
}

}  // namespace testing_support

void* operator new(std::size_t size) {
    namespace d = testing_support::alloc_failure_detail;
    if (d::countdown == 0) {
        d::countdown = -1;
        d::injected = true;
        throw std::bad_alloc();
    }
    if (d::countdown > 0) --d::countdown;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
