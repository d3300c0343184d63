/*
 * Takes the first word of the command line as the command and hands the remaining words to the
 * sync command or a report, whose result becomes the exit code; a missing or unknown word prints
 * the usage and returns 2.
 */
#include <iostream>
#include <string>
#include <vector>

#include "report/report_command.h"
#include "report/sync_command.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? std::string() : args.front();
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (command == "sync") {
        return kova::report::runSync(rest, std::cout, std::cerr);
    }
    if (kova::report::isReportName(command)) {
        return kova::report::runReport(command, rest, std::cout, std::cerr);
    }
    std::cerr
        << "usage: kova_report sync [--clear] | kova_report state|trend|rate|total|list|dist [options]\n";
    return 2;
}
