// What an exception stopped at the C interface turns into.
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "c_boundary.h"

namespace {

template <typename Throw>
int caught(Throw doThrow) {
    try {
        doThrow();
    } catch (...) {
        return daap::currentExceptionAsErrno();
    }
    return 0;
}

TEST(CBoundary, FailedAllocationIsOutOfMemoryAndAnythingElseIsAnIoError) {
    EXPECT_EQ(-ENOMEM, caught([] { throw std::bad_alloc(); }));
    EXPECT_EQ(-ENOMEM, caught([] { throw std::bad_array_new_length(); }));
    EXPECT_EQ(-EIO, caught([] { std::string().at(1); }));  // out_of_range from the library itself
    EXPECT_EQ(-EIO, caught([] { throw std::runtime_error("broken"); }));
    EXPECT_EQ(-EIO, caught([] { throw 42; }));
}

}  // namespace
