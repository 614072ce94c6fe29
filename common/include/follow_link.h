// Following a symbolic link to the file it leads to, the one rule for every writer and reader.
#pragma once

#include <string>

namespace daap {

// The file a symbolic link at `path` leads to, every link on the way followed (an absolute
// path); any other path, and a link that leads nowhere or in a circle, as it is, so that the
// caller's open then reports why.
std::string followLink(const std::string& path);

}  // namespace daap
