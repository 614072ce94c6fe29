// Even random text into a string, drawn by randomChars.
#include "random_text.h"

namespace daap {

// Sized to length before randomChars writes into it in place; after a false result the string
// keeps that length, and any characters not yet written stay '\0'.
bool randomText(std::string_view alphabet, std::size_t length, std::string* pOut) {
    pOut->assign(length, '\0');
    return randomChars(alphabet, &(*pOut)[0], length);
}

bool randomText(std::string_view alphabet, std::size_t length, std::string* pOut, const RandomSource& source) {
    pOut->assign(length, '\0');
    // A lambda with no captures converts to the plain function pointer randomChars takes; ctx
    // carries the source through, and the lambda casts it back to const.
    auto call = [](void* buf, std::size_t len, void* ctx) { return (*static_cast<const RandomSource*>(ctx))(buf, len); };
    return randomChars(alphabet, &(*pOut)[0], length, call, const_cast<RandomSource*>(&source));
}

}  // namespace daap
