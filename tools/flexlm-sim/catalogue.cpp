/*
 * Supplies the data a simulation starts from: which features are served with how many licences,
 * which of them can be borrowed together, and who the users are. A feature list given as text
 * looks its names up in the built-in table for counts and versions, and may replace the counts.
 * The served list that comes out of this is then the input for working out borrowable sets and
 * names that are not served. No call changes shared state, so results depend on the arguments
 * alone and not on the order of calls.
 */
#include "flexlm-sim/catalogue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/error.h"
#include "core/text.h"

namespace kova::flexsim {

namespace {

// Licence counts are small on purpose: with a dozen users some features run out
// and the server refuses requests, as a real site's does.
const std::vector<FeatureSpec>& knownFeatures() {
    // Built on first use and never changed, so pointers into it stay valid until the program ends.
    static const std::vector<FeatureSpec> features = {
        {"ZEPRA", 40, "2020.0"},
        {"ZEPRA_JPN", 4, "2020.0"},
        {"ZEPRA_ENG", 2, "2020.0"},
        {"ZEPRA_LITE_JPN", 3, "2020.0"},
        {"ZEPRA_LITE_ENG", 1, "2020.0"},
        {"ZEPRA_VIEWER_JPN", 5, "2020.0"},
        {"ZEPRA_VIEWER_ENG", 2, "2020.0"},
        {"ZEPRA_PRO_JPN", 3, "2020.0"},
        {"ZEPRA_PRO_ENG", 2, "2020.0"},
        {"ZEPRA_DRAFT_JPN", 2, "2020.0"},
        {"ZEPRA_DRAFT_ENG", 1, "2020.0"},
        {"ZEPRA_SHEET_JPN", 2, "2020.0"},
        {"ZEPRA_SHEET_ENG", 1, "2020.0"},
        {"ZEPRA_CAM_JPN", 2, "2020.0"},
        {"ZEPRA_CAM_ENG", 1, "2020.0"},
        {"ZEPRA_MOLD_JPN", 1, "2020.0"},
        {"ZEPRA_MOLD_ENG", 1, "2020.0"},
        {"ZEPRA_RENDER_JPN", 1, "2020.0"},
        {"ZEPRA_RENDER_ENG", 1, "2020.0"},
        {"ZEPRA_ANALYSIS_JPN", 1, "2020.0"},
        {"ZEPRA_ANALYSIS_ENG", 1, "2020.0"},
        {"ZP21_BASE_JPN", 3, "2021.0"},
        {"ZP21_LITE_JPN", 2, "2021.0"},
        {"ZP21_VIEWER_JPN", 3, "2021.0"},
        {"ZP21_PRO_JPN", 2, "2021.0"},
        {"ZP21_DRAFT_JPN", 2, "2021.0"},
        {"ZP21_SHEET_JPN", 1, "2021.0"},
        {"ZP21_CAM_JPN", 1, "2021.0"},
        {"ZP21_MOLD_JPN", 1, "2021.0"},
        {"ZP21_RENDER_JPN", 1, "2021.0"},
        {"ZP21_ANALYSIS_JPN", 1, "2021.0"},
        {"OTHER_CAD_JPN", 2, "5.0"},
        {"MATLAB", 10, "41"},
    };
    return features;
}

// Exact, case-sensitive match. Null means the name is not in the table, so callers must test the
// result before using it.
const FeatureSpec* findKnown(std::string_view name) {
    for (const FeatureSpec& f : knownFeatures()) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// FlexLM feature names: letters, digits, '_' and '-', at most 30 characters.
bool isValidFeatureName(std::string_view name) {
    // The length counts bytes: 30 pass, 31 fail. The empty test is needed because all_of is true
    // for an empty range.
    if (name.empty() || name.size() > 30) {
        return false;
    }
    // Spelled-out ranges do not depend on the locale, and they reject the bytes of non-ASCII
    // letters, which std::isalnum must not be given as negative chars.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

}  // namespace

std::vector<FeatureSpec> defaultFeatures() {
    return knownFeatures();
}

std::vector<FeatureSpec> parseFeatureList(std::string_view list) {
    std::vector<FeatureSpec> result;
    for (const std::string& raw : split(list, ',')) {
        const std::string item = trim(raw);
        const size_t colon = item.find(':');
        // Without a colon, find returns npos and substr takes the whole item. "ZEPRA:5" gives the
        // name "ZEPRA" and leaves "5" as the count.
        const std::string name = item.substr(0, colon);
        if (!isValidFeatureName(name)) {
            throw Error("bad feature name \"" + name + "\" in --features");
        }
        // These values stay only for a name outside the table; a known name replaces the whole
        // spec, version included. "MATLAB" gives 10 licences of version 41, "MATLAB:5" gives 5 of
        // version 41, and an unknown "FOO" gives 3 of version 1.0.
        FeatureSpec spec{name, 3, "1.0"};
        if (const FeatureSpec* known = findKnown(name)) {
            spec = *known;
        }
        if (colon != std::string::npos) {
            const std::string count = item.substr(colon + 1);
            int value = 0;
            const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
            // from_chars stops at the first character that is no digit, so the end must be
            // compared too: "5x" parses as 5 but is refused. An empty or overflowing count shows
            // up in ec.
            if (ec != std::errc() || end != count.data() + count.size() || value < 1 || value > 9999) {
                throw Error("bad licence count \"" + count + "\" for " + name + " in --features");
            }
            spec.issued = value;
        }
        for (const FeatureSpec& earlier : result) {
            if (earlier.name == name) {
                throw Error("feature " + name + " given twice in --features");
            }
        }
        result.push_back(spec);
    }
    return result;
}

bool isCatalogueFeature(std::string_view name) {
    // The prefix alone is not enough, as "ZEPRA_FOO" is not in the table; nor is the table alone,
    // as it also holds OTHER_CAD_JPN and MATLAB.
    return name != kBaseFeature && (name.starts_with("ZEPRA_") || name.starts_with("ZP21_")) &&
           findKnown(name) != nullptr;
}

bool usesBaseFeature(std::string_view name) {
    // The underscore keeps the base feature itself out. Only the prefix counts, so a ZEPRA_ name
    // from a custom list qualifies even when the table lacks it.
    return name.starts_with("ZEPRA_");
}

std::vector<std::array<std::string, 3>> borrowSets(const std::vector<FeatureSpec>& served) {
    auto isServed = [&](std::string_view name) {
        return std::any_of(served.begin(), served.end(),
                           [&](const FeatureSpec& f) { return f.name == name; });
    };
    std::vector<std::array<std::string, 3>> sets;
    // Each set needs the base feature, so without it the result is empty and Live::tick gives
    // borrowing no weight.
    if (!isServed(kBaseFeature)) {
        return sets;
    }
    for (const FeatureSpec& f : served) {
        if (usesBaseFeature(f.name) && f.name.ends_with("_JPN")) {
            // Cuts the four characters of "_JPN" and adds the English ending: "ZEPRA_CAM_JPN"
            // becomes "ZEPRA_CAM_ENG". "ZEPRA_JPN" pairs with "ZEPRA_ENG" in the same way, so the
            // default features give ten sets.
            const std::string eng = f.name.substr(0, f.name.size() - 4) + "_ENG";
            if (isServed(eng)) {
                sets.push_back({std::string(kBaseFeature), f.name, eng});
            }
        }
    }
    return sets;
}

std::string unservedFeature(const std::vector<FeatureSpec>& served, size_t choice) {
    // English clients of the 2021 products ask for features that were never issued.
    static const std::vector<std::string> candidates = {"ZP21_PRO_ENG", "ZP21_BASE_ENG", "ZP21_CAM_ENG",
                                                        "ZEPRA_PLOT_JPN"};
    std::vector<std::string> unserved;
    for (const std::string& name : candidates) {
        if (std::none_of(served.begin(), served.end(),
                         [&](const FeatureSpec& f) { return f.name == name; })) {
            unserved.push_back(name);
        }
    }
    if (unserved.empty()) {
        return "ZP21_UNKNOWN_ENG";
    }
    // The remainder makes every choice a valid index. With the default features all four
    // candidates are unserved, so choice 6 picks index 2, "ZP21_CAM_ENG".
    return unserved[choice % unserved.size()];
}

std::vector<User> makeUsers(int count) {
    static const std::vector<std::string> plain = {"tanaka",  "suzuki",   "sato",     "takahashi", "watanabe",
                                                   "ito",     "yamamoto", "nakamura", "kobayashi", "kato",
                                                   "yoshida", "sasaki",   "inoue",    "kimura"};
    static const std::vector<std::string> withBlank = {"Taro Yamada", "Hanako Sato", "Ken Ito", "Yuki Mori"};
    static const std::vector<std::string> japanese = {"山田", "鈴木", "田中 一郎", "高橋", "渡辺"};

    std::vector<User> users;
    size_t nextPlain = 0;
    size_t nextBlank = 0;
    size_t nextJapanese = 0;
    // Goes round a pool and numbers the names from the second round on, so they stay distinct: the
    // 15th name from the 14 plain ones is "tanaka2".
    auto take = [](const std::vector<std::string>& pool, size_t& next) {
        const size_t round = next / pool.size();
        std::string name = pool[next % pool.size()];
        ++next;
        return round == 0 ? name : name + std::to_string(round + 1);
    };
    for (int i = 0; i < count; ++i) {
        std::string name;
        // Of six users in a row, the second gets a name with a blank, the third a Japanese one and
        // the other four plain ones. The choice depends on the index alone, so a larger count only
        // adds users at the end.
        switch (i % 6) {
            case 1:
                name = take(withBlank, nextBlank);
                break;
            case 2:
                name = take(japanese, nextJapanese);
                break;
            default:
                name = take(plain, nextPlain);
                break;
        }
        char host[16];
        // Three digits are a minimum width: user 0 gets "PC-001", user 999 gets "PC-1000".
        std::snprintf(host, sizeof host, "PC-%03d", i + 1);
        users.push_back({name, host});
    }
    return users;
}

}  // namespace kova::flexsim
