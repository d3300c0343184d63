#pragma once
// ISO-2022-JP back to UTF-8 through iconv, independent of the code under test.

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace kova::test {

inline std::string fromJis(const std::string& jis) {
    iconv_t cd = iconv_open("UTF-8", "ISO-2022-JP");
    std::string out(jis.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(jis.data());
    size_t inLeft = jis.size();
    char* o = out.data();
    size_t oLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        ADD_FAILURE() << "not ISO-2022-JP";
    }
    out.resize(out.size() - oLeft);
    return out;
}

}  // namespace kova::test
