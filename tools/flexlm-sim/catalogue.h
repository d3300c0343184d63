#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kova::flexsim {

// The base feature that every product of the ZEPRA family checks out beside its
// own feature; a borrowed licence takes it together with a _JPN and an _ENG feature.
inline constexpr std::string_view kBaseFeature = "ZEPRA";

// A feature as the licence file issues it.
struct FeatureSpec {
    std::string name;
    int issued = 0;
    std::string version;  // without the leading "v"

    bool operator==(const FeatureSpec&) const = default;
};

// What the simulated server serves when no feature list is given: the product
// catalogue of both naming generations, the base feature, and two features that
// the catalogue does not know.
std::vector<FeatureSpec> defaultFeatures();

// "NAME[:COUNT],NAME[:COUNT],…". A name without a count gets the default count of a
// known feature, else 3. Throws kova::Error on an empty list, a bad name or count,
// or a name given twice.
std::vector<FeatureSpec> parseFeatureList(std::string_view list);

// One of the product features that the system's product list maps to a display name.
bool isCatalogueFeature(std::string_view name);

// A ZEPRA-family feature that checks out the base feature with it.
bool usesBaseFeature(std::string_view name);

// The sets a PC can borrow: the base feature, then X_JPN and X_ENG of one product.
// Only sets whose three features are all served.
std::vector<std::array<std::string, 3>> borrowSets(const std::vector<FeatureSpec>& served);

// A feature name of the family that the server does not serve, for requests the
// vendor daemon rejects as unsupported.
std::string unservedFeature(const std::vector<FeatureSpec>& served, size_t choice);

struct User {
    std::string name;  // may contain blanks and non-ASCII letters
    std::string host;

    bool operator==(const User&) const = default;
};

// The same list for the same count: user i always has the same name and PC. Some
// names have a blank in them, some are written in Japanese.
std::vector<User> makeUsers(int count);

}  // namespace kova::flexsim
