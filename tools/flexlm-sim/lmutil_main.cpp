/*
 * Passes the arguments to runLmutil with the executable's directory, or "." when /proc/self/exe
 * cannot be read, and prints both result strings.
 */
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "flexlm-sim/lmstat.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string out, err;
    const int code =
        kova::flexsim::runLmutil(args, ec ? std::string(".") : self.parent_path().string(), out, err);
    std::cout << out;
    std::cerr << err;
    return code;
}
