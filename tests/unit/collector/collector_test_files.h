#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kova::collector::test {

// A fresh folder for log files, removed with its content afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kova_collector_test.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes (or appends) the bytes as they are and returns the file's path.
    std::filesystem::path write(const std::string& name, const std::string& bytes,
                                bool append = false) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out << bytes;
        if (!out) {
            throw std::runtime_error("cannot write " + file.string());
        }
        return file;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace kova::collector::test
