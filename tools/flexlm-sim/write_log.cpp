/*
 * Produces a complete log in one run, from a new server through the simulated calendar to the
 * optional state file.
 */
#include "flexlm-sim/write_log.h"

#include <fstream>

#include "core/error.h"

namespace kova::flexsim {

namespace {

class StreamSink : public LineSink {
  public:
    StreamSink(std::ostream& out, Eol eol) : out_(out), eol_(eolText(eol)) {}
    void write(std::string_view line) override { out_ << line << eol_; }

  private:
    std::ostream& out_;
    std::string_view eol_;
};

}  // namespace

void runWriteLog(const WriteLogOptions& options) {
    // Binary mode keeps the chosen line ends as they are; text mode on Windows would turn CRLF
    // into CR CR LF.
    std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw Error("cannot write " + options.out.string());
    }
    ServerState state = newServerState(options.setup);
    StreamSink sink(file, options.eol);
    Rng rng(options.seed);
    Server server(state, sink, rng, options.hourFormat);
    // Draws from the same rng as the calendar run, so swapping these steps changes the log for a
    // given seed.
    const UsageModel model(options.setup.features, options.users, rng);
    runCalendar(server, model, rng, options.calendar);
    file.flush();
    // Buffered output may fail only at the flush, and the state is saved only once the log is
    // written.
    if (!file) {
        throw Error("cannot write " + options.out.string());
    }
    if (!options.state.empty()) {
        saveState(options.state, state);
    }
}

}  // namespace kova::flexsim
