#include "db/licence_history.h"

#include <algorithm>

#include "db/attachment.h"
#include "db/statement.h"

namespace kova::db {

LicenceHistory::LicenceHistory(std::vector<LicenceChange> changes) {
    for (auto& c : changes) {
        byProduct_[c.product].emplace_back(c.validFrom.date(), c.licence);
    }
    for (auto& [product, steps] : byProduct_) {
        std::stable_sort(steps.begin(), steps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // One count per day: the later row of a day wins.
        std::vector<std::pair<TDateTime, int32_t>> unique;
        for (const auto& s : steps) {
            if (!unique.empty() && unique.back().first == s.first) {
                unique.back().second = s.second;
            } else {
                unique.push_back(s);
            }
        }
        steps = std::move(unique);
    }
}

LicenceHistory LicenceHistory::read(Attachment& db, Transaction& tr) {
    Statement exists(db, tr, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'PRODUCT_LICENCE'");
    exists.execute();
    const bool present = !exists.eof();
    exists.close();
    if (!present) {
        return {};
    }
    Statement q(db, tr,
                "select PRODUCT, VALIDFROM, LICENCE from PRODUCT_LICENCE order by PRODUCT, VALIDFROM");
    std::vector<LicenceChange> changes;
    for (q.execute(); !q.eof(); q.next()) {
        changes.push_back({q.field(0).asString(), q.field(1).asDateTime(), q.field(2).asInt()});
    }
    return LicenceHistory(std::move(changes));
}

int32_t LicenceHistory::at(const std::string& product, TDateTime when, int32_t present) const {
    const auto it = byProduct_.find(product);
    if (it == byProduct_.end() || it->second.empty()) {
        return present;
    }
    const auto& steps = it->second;
    // The last change on or before `when`; before the first one, the first count.
    const auto after = std::upper_bound(steps.begin(), steps.end(), when,
                                        [](TDateTime t, const auto& s) { return t < s.first; });
    return after == steps.begin() ? steps.front().second : std::prev(after)->second;
}

std::vector<LicenceChange> LicenceHistory::changesWithin(const std::string& product, TDateTime from,
                                                         TDateTime to) const {
    std::vector<LicenceChange> out;
    const auto it = byProduct_.find(product);
    if (it == byProduct_.end()) {
        return out;
    }
    for (const auto& [day, count] : it->second) {
        if (from < day && day <= to) {
            out.push_back({product, day, count});
        }
    }
    return out;
}

bool LicenceHistory::has(const std::string& product) const {
    return byProduct_.count(product) != 0;
}

}  // namespace kova::db
