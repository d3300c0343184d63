#include "db/script.h"

#include <cctype>

#include "core/error.h"
#include "core/text.h"
#include "db/attachment.h"
#include "db/transaction.h"
#include "db/transaction_guard.h"

namespace kova::db {

namespace {

// Leaves i just past the word. When the next non-blank character is not a letter, digit or
// underscore, the result is empty and i stays on that character.
std::string upperWord(std::string_view s, size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    std::string w;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
        w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))));
        ++i;
    }
    return w;
}

// When the line is "SET TERM <new> <current>", returns <new>.
bool parseSetTerm(std::string_view line, const std::string& current, std::string& newTerm) {
    size_t i = 0;
    // The left-to-right order of || matters: the first call moves i past SET, so the second one
    // reads TERM.
    if (upperWord(line, i) != "SET" || upperWord(line, i) != "TERM") {
        return false;
    }
    std::string rest = kova::trim(line.substr(i));
    // The line has to end with the terminator in force. With ";" current, "SET TERM ^ ;" leaves "^
    // ;"; the final ";" is cut off and "^" remains.
    if (rest.size() < current.size() ||
        rest.compare(rest.size() - current.size(), current.size(), current) != 0) {
        return false;
    }
    rest = kova::trim(rest.substr(0, rest.size() - current.size()));
    if (rest.empty()) {
        return false;
    }
    newTerm = rest;
    return true;
}

bool isBlank(const std::string& s) {
    for (char c : s) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool isDdl(std::string_view sql) {
    size_t i = 0;
    const std::string w = upperWord(sql, i);
    return w == "CREATE" || w == "ALTER" || w == "DROP" || w == "RECREATE" || w == "GRANT" || w == "REVOKE" ||
           w == "COMMENT" || w == "DECLARE";
}

}  // namespace

std::vector<ScriptStatement> splitScript(std::string_view script) {
    std::vector<ScriptStatement> out;
    std::string term = ";";
    std::string current;
    // Zero means that no character other than blanks and comments has been seen for this statement
    // yet.
    int currentLine = 0;
    char quote = 0;
    bool blockComment = false;
    int lineNo = 0;

    auto emit = [&] {
        std::string sql = kova::trim(current);
        // Two terminators in a row, or blanks between them, add no statement.
        if (!sql.empty()) {
            out.push_back({std::move(sql), currentLine});
        }
        current.clear();
        currentLine = 0;
    };

    size_t pos = 0;
    while (pos <= script.size()) {
        size_t eol = script.find('\n', pos);
        if (eol == std::string_view::npos) {
            eol = script.size();
        }
        std::string_view line = script.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ++lineNo;
        pos = eol + 1;

        std::string newTerm;
        // A switch counts only between statements; inside an open literal or comment the same
        // words are plain text.
        if (quote == 0 && !blockComment && isBlank(current) && parseSetTerm(line, term, newTerm)) {
            term = newTerm;
            current.clear();
            if (eol == script.size()) {
                break;
            }
            continue;
        }

        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (blockComment) {
                current.push_back(c);
                if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
                    current.push_back('/');
                    ++i;
                    blockComment = false;
                }
                continue;
            }
            if (quote != 0) {
                current.push_back(c);
                if (c == quote) {
                    quote = 0;  // a doubled quote closes and reopens: same text
                }
                continue;
            }
            if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
                break;  // comment to the end of the line
            }
            if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
                blockComment = true;
                current.append("/*");
                ++i;
                continue;
            }
            // compare() clips at the end of the line, so a longer terminator that is cut short
            // there does not match.
            if (line.compare(i, term.size(), term) == 0) {
                emit();
                i += term.size() - 1;
                continue;
            }
            if (c == '\'' || c == '"') {
                quote = c;
            }
            if (currentLine == 0 && !std::isspace(static_cast<unsigned char>(c))) {
                currentLine = lineNo;
            }
            current.push_back(c);
        }
        if (!current.empty()) {
            // The line break keeps words on neighbouring lines apart, also where a "--" comment
            // was dropped, and preserves literals that span lines.
            current.push_back('\n');
        }
        if (eol == script.size()) {
            break;
        }
    }
    emit();
    return out;
}

// Keeps only the addresses, so both objects must outlive the runner.
ScriptRunner::ScriptRunner(Attachment& attachment, Transaction& transaction)
    : attachment_(&attachment), transaction_(&transaction) {}

ScriptRunner::ScriptRunner(Attachment& attachment) : attachment_(&attachment), transaction_(nullptr) {}

void ScriptRunner::run(std::string_view script) {
    run(splitScript(script));
}

void ScriptRunner::run(std::string_view script, Transaction& transaction) {
    if (&transaction.attachment() != attachment_) {
        throw kova::Error("ScriptRunner: the transaction is on another database");
    }
    execute(splitScript(script), transaction);
}

void ScriptRunner::run(const std::vector<ScriptStatement>& statements) {
    if (transaction_ != nullptr) {
        execute(statements, *transaction_);
        return;
    }
    TransactionGuard own(*attachment_);
    execute(statements, own.transaction());
    own.commit();
}

void ScriptRunner::execute(const std::vector<ScriptStatement>& statements, Transaction& transaction) {
    failedStatement_ = 0;
    failedLine_ = 0;
    transaction.ensureStarted();
    for (size_t i = 0; i < statements.size(); ++i) {
        const auto& s = statements[i];
        try {
            size_t k = 0;
            const std::string first = upperWord(s.sql, k);
            if (first == "COMMIT" && upperWord(s.sql, k).empty()) {
                transaction.commitRetaining();
            } else if (first == "ROLLBACK" && upperWord(s.sql, k).empty()) {
                transaction.rollbackRetaining();
            } else {
                attachment_->executeImmediate(transaction, s.sql);
                if (commitAfterDdl_ && isDdl(s.sql)) {
                    transaction.commitRetaining();
                }
            }
        } catch (...) {
            failedStatement_ = static_cast<int>(i) + 1;
            failedLine_ = s.line;
            if (transaction.active()) {
                try {
                    transaction.rollbackRetaining();
                } catch (...) {
                    // the original error matters more
                }
            }
            throw;
        }
    }
}

}  // namespace kova::db
