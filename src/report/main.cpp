/*
 * Turns the command line into one action: general usage, help for one command, the sync or a
 * report, whose return value becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "report/report_command.h"
#include "report/report_help.h"
#include "report/sync_command.h"

int main(int argc, char** argv) {
    using namespace kova::report;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? std::string() : args.front();
    // The offset is 0 without arguments, because begin() + 1 would step past the end of an empty
    // vector.
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << ReportUsage();
        return 0;
    }
    if ((command == "sync" || isReportName(command)) && asksForHelp(rest)) {
        std::cout << CommandHelp(command);
        return 0;
    }
    if (command == "sync") {
        return runSync(rest, std::cout, std::cerr);
    }
    if (isReportName(command)) {
        return runReport(command, rest, std::cout, std::cerr);
    }
    if (command.empty()) {
        std::cerr << "kova_report: コマンドが指定されていません (--help で使い方を表示)\n";
    } else {
        std::cerr << "kova_report: 不明なコマンドです: " << command << " (--help で使い方を表示)\n";
    }
    // runReport returns 2 for usage errors as well.
    return 2;
}
