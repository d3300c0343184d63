#include "collector/command_line_unit.h"

#include <thread>

#include "core/process.h"
#include "core/text.h"

namespace kova::collector {

std::vector<std::string> TCommandLineUnit::SplitCommandLine(const std::string& commandLine) {
    return splitWords(commandLine);
}

std::string TCommandLineUnit::GrabStdOutText(const std::string& commandLine) {
    return ExecuteAndCapture(commandLine, {}).value_or(std::string());
}

std::string TCommandLineUnit::GrabStdOutText(const std::string& commandLine,
                                             const std::vector<std::string>& stdInput) {
    std::string input;
    for (const auto& line : stdInput) {
        input += line;
        input += '\n';
    }
    return ExecuteAndCapture(commandLine, input).value_or(std::string());
}

std::optional<std::string> TCommandLineUnit::GrabStdOutStream(const std::string& commandLine) {
    return ExecuteAndCapture(commandLine, {});
}

std::optional<std::string> TCommandLineUnit::ExecuteAndCapture(const std::string& commandLine,
                                                               const std::string& input) {
    timedOut_ = false;
    exitCode_ = -1;
    ProcessRequest request;
    request.argv = SplitCommandLine(commandLine);
    if (request.argv.empty()) {
        return std::nullopt;
    }
    request.input = input;
    request.mergeErrorIntoOutput = true;
    request.timeout = Timeout;
    request.cancelled = Cancelled;
    if (LoopProcessMessages) {
        request.onWait = [this] {
            if (ProcessMessages) {
                ProcessMessages();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
    }
    ProcessResult result = runProcess(request);
    if (!result.started) {
        return std::nullopt;
    }
    timedOut_ = result.timedOut || result.cancelled;
    exitCode_ = result.exitCode;
    return std::move(result.out);
}

}  // namespace kova::collector
