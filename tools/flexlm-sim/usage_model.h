#pragma once

#include <array>
#include <string>
#include <vector>

#include "flexlm-sim/catalogue.h"
#include "flexlm-sim/random.h"

namespace kova::flexsim {

// One request of a user: the features checked out together and how many licences
// of each.
struct Session {
    std::vector<std::string> features;
    int licences = 1;
};

// Who uses what: every user works with a few favourite features, and a ZEPRA-family
// feature brings the base feature along.
class UsageModel {
  public:
    UsageModel(const std::vector<FeatureSpec>& served, int users, Rng& rng);

    const std::vector<User>& users() const { return users_; }
    const std::vector<std::array<std::string, 3>>& borrowSets() const { return borrowSets_; }
    // A request of user i. Features the catalogue does not know sometimes take
    // several licences at once, as engineering tools that count cores do.
    Session nextSession(size_t user, Rng& rng) const;

  private:
    std::vector<User> users_;
    std::vector<std::vector<std::string>> favourites_;
    std::vector<std::array<std::string, 3>> borrowSets_;
    bool baseServed_ = false;
};

}  // namespace kova::flexsim
