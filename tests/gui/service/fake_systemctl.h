#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kova::test {

// A copy of fake_systemctl.sh in a folder of its own, which holds the unit's state.
class FakeSystemctl {
  public:
    FakeSystemctl() { std::filesystem::copy_file(KOVA_FAKE_SYSTEMCTL, program()); }
    std::string program() const { return dir_.file("systemctl"); }
    const std::filesystem::path& folder() const { return dir_.path(); }

    void set(const std::string& name, const std::string& content) const {
        std::ofstream(dir_.file(name), std::ios::trunc) << content << "\n";
    }
    std::string get(const std::string& name) const {
        std::ifstream f(dir_.file(name));
        std::string line;
        std::getline(f, line);
        return line;
    }
    // One entry per call: the arguments, each followed by "|".
    std::vector<std::string> calls() const {
        std::ifstream f(dir_.file("calls"));
        std::vector<std::string> out;
        for (std::string line; std::getline(f, line);) {
            out.push_back(line);
        }
        return out;
    }
    void clearCalls() const { std::filesystem::remove(dir_.file("calls")); }

  private:
    TempDir dir_;
};

}  // namespace kova::test
