#pragma once

#include <string>
#include <string_view>

namespace kova {

// Base64 with the standard alphabet (RFC 4648), '=' padding and no line breaks.
// Bytes are carried in std::string.
std::string base64Encode(std::string_view bytes);

// Decodes leniently and never fails: characters outside the alphabet (padding,
// line breaks, garbage) are skipped, and a final group of a single character,
// which cannot carry a whole byte, is ignored.
std::string base64Decode(std::string_view text);

}  // namespace kova
