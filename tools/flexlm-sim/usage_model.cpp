/*
 * Gives users a fixed set of favourite features at construction and then draws single requests
 * from them. Randomness comes from the caller's Rng, so the number and order of draws are part of
 * what a seed reproduces.
 */
#include "flexlm-sim/usage_model.h"

#include <algorithm>

namespace kova::flexsim {

// favourites_[i] belongs to users_[i]. The qualified call is needed because the member borrowSets
// hides the free function.
UsageModel::UsageModel(const std::vector<FeatureSpec>& served, int users, Rng& rng)
    : users_(makeUsers(users)), borrowSets_(flexsim::borrowSets(served)) {
    std::vector<std::string> choices;
    for (const FeatureSpec& f : served) {
        if (f.name == kBaseFeature) {
            baseServed_ = true;
        } else {
            choices.push_back(f.name);
        }
    }
    // With nothing but the base feature served, it becomes an ordinary choice; clearing
    // baseServed_ keeps nextSession from adding it a second time.
    if (choices.empty() && baseServed_) {
        choices.push_back(std::string(kBaseFeature));
        baseServed_ = false;
    }
    for (size_t i = 0; i < users_.size(); ++i) {
        // Everybody's everyday tool is one of the first few products of the licence
        // file, so that those run out now and then, as popular products do.
        const int64_t mainProducts = std::min<int64_t>(4, static_cast<int64_t>(choices.size()));
        std::vector<std::string> mine = {choices[static_cast<size_t>(rng.between(0, mainProducts - 1))]};
        // Without the cap the loop below would never end: two choices and a draw of 3 give a count
        // of 2. Duplicates are drawn again.
        const int64_t count = std::min<int64_t>(rng.between(1, 3), static_cast<int64_t>(choices.size()));
        while (static_cast<int64_t>(mine.size()) < count) {
            const std::string& f = rng.pick(choices);
            if (std::find(mine.begin(), mine.end(), f) == mine.end()) {
                mine.push_back(f);
            }
        }
        favourites_.push_back(std::move(mine));
    }
}

// user must be an index into users().
Session UsageModel::nextSession(size_t user, Rng& rng) const {
    const std::vector<std::string>& mine = favourites_[user];
    // The first favourite is the everyday tool.
    std::vector<double> weights(mine.size(), 1.0);
    // Three favourites weigh 3, 1 and 1, so the first has 3 of 5 parts.
    weights[0] = 3.0;
    const std::string& feature = mine[static_cast<size_t>(rng.weighted(weights))];
    Session s;
    s.features.push_back(feature);
    if (baseServed_ && usesBaseFeature(feature)) {
        s.features.push_back(std::string(kBaseFeature));
    }
    if (!isCatalogueFeature(feature) && feature != kBaseFeature && rng.chance(0.3)) {
        s.licences = static_cast<int>(rng.between(2, 4));
    }
    return s;
}

}  // namespace kova::flexsim
