/*
 * Flattens nested exceptions into one text, recursing from the outermost inward.
 */
#include "core/error.h"

namespace kova {

std::string messageChain(const std::exception& e) {
    std::string text = e.what();
    try {
        // Does nothing when e carries no nested exception, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        text += ": " + messageChain(inner);
    } catch (...) {
    }
    return text;
}

}  // namespace kova
