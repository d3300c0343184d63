#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kova::test {

// Sets (or, with nullopt / nullptr, removes) environment variables of this process,
// so that the code under test and the children it starts see exactly these values;
// restores them at the end of the scope.
class ScopedEnv {
  public:
    using Values = std::map<std::string, std::optional<std::string>>;

    explicit ScopedEnv(const Values& values) {
        for (const auto& [name, value] : values) {
            const char* old = ::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ScopedEnv(const std::string& name, std::optional<std::string> value)
        : ScopedEnv(Values{{name, std::move(value)}}) {}
    ScopedEnv(const std::string& name, const char* value)
        : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    Values saved_;
};

}  // namespace kova::test
