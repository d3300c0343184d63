/*
 * Runs runAdmin on the standard streams and exits with its result.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "admin/admin_commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A pipe or regular file as stdin gives false.
    return kova::admin::runAdmin(args, std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) != 0);
}
