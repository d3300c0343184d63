// The host of a log's last start, which names the server of a service whose settings
// name none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "collector/collection_pass.h"

namespace kova::collector {
namespace {

const std::string kWindowsStart =
    " 9:00:00 (lmgrd) pid 1234\n"
    " 9:00:03 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_n6) started on WINHOST (IBM PC) "
    "(1/2/2025)\n";
const std::string kLinuxStart =
    " 8:00:00 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_lsb) started on linhost.example.com "
    "(linux) (1/3/2025)\n";
const std::string kUsage = " 9:05:00 (zepralm) OUT: \"ZEPRA\" taro@PC01  \n";
// A reread of the licence file: "started on" without a date, no start.
const std::string kReread = " 9:06:00 (zepralm) Server started on REREAD for:\tZEPRA\n";

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

TEST(LastStartHost, NamesTheHostOfTheLastStartLine) {
    struct Case {
        const char* what;
        std::string log;
        const char* host;
    };
    // 4000 usage lines are about 180 KB: the start lies blocks before the end.
    const std::string many = repeat(kUsage, 4000);
    const Case cases[] = {
        {"no start", kUsage + kReread, ""},
        {"empty", "", ""},
        {"windows order", kWindowsStart + kUsage, "WINHOST"},
        {"linux order, the last line without its end", kUsage + kLinuxStart.substr(0, kLinuxStart.size() - 1),
         "linhost.example.com"},
        {"the last of two", kWindowsStart + kUsage + kLinuxStart + kReread + kUsage, "linhost.example.com"},
        {"crlf",
         " 9:00:03 (lmgrd) FlexNet Licensing (v11) started on CRHOST (IBM PC) (1/2/2025)\r\n" + kUsage,
         "CRHOST"},
        {"far before the end", kWindowsStart + many, "WINHOST"},
        {"far before the end, after another", kLinuxStart + many + kWindowsStart + many, "WINHOST"},
        {"no start in a long log", many + kReread, ""},
    };
    const std::filesystem::path dir = ::testing::TempDir();
    const std::string file = (dir / "last_start_host.log").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.log;
        EXPECT_EQ(LastStartHost(file), c.host);
    }
    std::filesystem::remove(file);
    EXPECT_EQ(LastStartHost(file), "") << "a missing file";
}

}  // namespace
}  // namespace kova::collector
