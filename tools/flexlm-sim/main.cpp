/*
 * Hands the whole argument list, program name included, to runCommandLine.
 */
#include <iostream>
#include <string>
#include <vector>

#include "flexlm-sim/cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return kova::flexsim::runCommandLine(args, std::cout, std::cerr);
}
