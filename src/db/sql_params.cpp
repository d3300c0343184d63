/*
 * Rewrites ":NAME" parameters as "?" in a single pass and lists the names in the order of their
 * positions. The leading words of the statement first decide how much of the text may be scanned,
 * because a colon in a PSQL body marks a variable. The scan then copies literals, quoted
 * identifiers and comments as whole pieces, so that colons and parentheses inside them have no
 * effect.
 */
#include "db/sql_params.h"

#include <cctype>

namespace kova::db {

namespace {

// A digit cannot start a name, so ":1" is not taken for a parameter.
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return r;
}

// The leading words of the statement, upper-case, skipping blanks and comments.
std::vector<std::string> leadingWords(std::string_view sql, size_t count) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') {
                ++i;
            }
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            // An unclosed comment swallows the rest of the text.
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (isIdentStart(c)) {
            size_t b = i;
            while (i < sql.size() && isIdentChar(sql[i])) {
                ++i;
            }
            words.push_back(upper(sql.substr(b, i - b)));
        } else {
            // Any other character ends the search, so the result may hold fewer words than asked
            // for.
            break;
        }
    }
    return words;
}

// How much of the text is searched for parameters: all of it, the part before the body's AS, or
// nothing.
enum class Scope { Whole, HeaderOnly, None };

Scope parameterScope(std::string_view sql) {
    // Four words are enough for the longest prefix tested, CREATE OR ALTER PROCEDURE.
    auto w = leadingWords(sql, 4);
    auto at = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (at(0) == "EXECUTE" && at(1) == "BLOCK") {
        return Scope::HeaderOnly;
    }
    size_t k = 0;
    // This test has to come before the plain CREATE one, which would look at the second word, find
    // "OR" and have the whole text scanned.
    if (at(0) == "CREATE" && at(1) == "OR" && at(2) == "ALTER") {
        k = 3;
    } else if (at(0) == "CREATE" || at(0) == "ALTER" || at(0) == "RECREATE") {
        k = 1;
    } else {
        return Scope::Whole;
    }
    const std::string obj = at(k);
    if (obj == "TRIGGER" || obj == "PROCEDURE" || obj == "FUNCTION" || obj == "PACKAGE") {
        return Scope::None;
    }
    // Other objects, such as tables and views, are scanned like ordinary statements.
    return Scope::Whole;
}

}  // namespace

ParsedSql parseNamedParameters(std::string_view sql) {
    ParsedSql out;
    const Scope scope = parameterScope(sql);
    if (scope == Scope::None) {
        out.sql = std::string(sql);
        return out;
    }
    out.sql.reserve(sql.size());
    size_t i = 0;
    // Counts open parentheses, so that an AS inside them, as in CAST(X AS INTEGER), does not end
    // an EXECUTE BLOCK header.
    int depth = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // Literal or quoted identifier; a doubled quote stays inside.
            size_t j = i + 1;
            // A literal without a closing quote runs to the end of the text.
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.sql.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // The line break itself is left for the last branch, which copies it.
            size_t j = sql.find('\n', i);
            j = j == std::string_view::npos ? sql.size() : j;
            out.sql.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            j = j == std::string_view::npos ? sql.size() : j + 2;
            out.sql.append(sql.substr(i, j - i));
            i = j;
        } else if (c == ':' && i + 1 < sql.size() && isIdentStart(sql[i + 1])) {
            size_t j = i + 1;
            while (j < sql.size() && isIdentChar(sql[j])) {
                ++j;
            }
            // "A = :id OR B = :ID" becomes "A = ? OR B = ?" with the names ID, ID. A "?" already
            // in the text is copied without a name.
            out.names.push_back(upper(sql.substr(i + 1, j - i - 1)));
            out.sql.push_back('?');
            i = j;
        } else if (scope == Scope::HeaderOnly && isIdentStart(c)) {
            // Words are taken whole, so the letters "as" at the end of a longer name cannot match.
            size_t j = i;
            while (j < sql.size() && isIdentChar(sql[j])) {
                ++j;
            }
            std::string_view word = sql.substr(i, j - i);
            out.sql.append(word);
            i = j;
            if (depth == 0 && upper(word) == "AS") {
                // From AS on, the text is copied untouched and its ":variable" references stay.
                out.sql.append(sql.substr(i));
                return out;
            }
        } else {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
            out.sql.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace kova::db
