// Owners of what C hands out (FILE streams, malloc'd memory), released on every way out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace daap {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A malloc'd text or buffer.
using CText = std::unique_ptr<char, FreeDeleter>;

}  // namespace daap
