#pragma once

#include <cstdint>
#include <vector>

namespace kova::flexsim {

// SplitMix64 with our own range helpers. The standard distributions are
// implementation-defined, so a seed would give different logs with another
// standard library; these give the same numbers everywhere.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [lo, hi], both included; hi >= lo. The modulo bias is far below
    // anything a simulated log could show.
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    bool chance(double p) { return unit() < p; }

    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(between(0, static_cast<int64_t>(items.size()) - 1))];
    }

    // An index chosen with the given non-negative weights; -1 when all are zero.
    int weighted(const std::vector<double>& weights) {
        double total = 0;
        for (double w : weights) {
            total += w;
        }
        if (total <= 0) {
            return -1;
        }
        double r = unit() * total;
        for (size_t i = 0; i < weights.size(); ++i) {
            if (r < weights[i]) {
                return static_cast<int>(i);
            }
            r -= weights[i];
        }
        for (size_t i = weights.size(); i-- > 0;) {
            if (weights[i] > 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

  private:
    uint64_t state_;
};

}  // namespace kova::flexsim
