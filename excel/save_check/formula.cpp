/*
 * Scans formula text from left to right without building a tree. Both entry points step over
 * quoted and bracketed runs as units through the same two helpers, so characters inside a text, a
 * sheet name or a column name are not taken for syntax. formula_fault() reports the first
 * structural problem it meets; table_refs() expects a text that passed that test and stops at an
 * unclosed run.
 */
#include "excel/save_check/formula.hpp"

namespace orvalde::save_check {

namespace {

// Characters of a table or sheet name written without quotes; bytes of
// non-ASCII characters count as name characters.
bool name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '\\';
}

// Skips a quoted run starting at f[i] (the opening quote); a doubled quote
// stands for itself. Returns the index after the closing quote, or npos.
std::size_t skip_quoted(std::string_view f, std::size_t i) {
    const char q = f[i];
    for (++i; i < f.size(); ++i) {
        if (f[i] != q) continue;
        if (i + 1 < f.size() && f[i + 1] == q) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

// Skips a bracketed run starting at f[i] (the '['), where ' escapes the next
// character and brackets nest. Returns the index after the matching ']', or
// npos.
std::size_t skip_bracketed(std::string_view f, std::size_t i) {
    int depth = 0;
    for (; i < f.size(); ++i) {
        // An escaped bracket does not count: in [a']b] the first ] is part of the name and the run
        // ends at the second.
        if (f[i] == '\'') {
            ++i;
        } else if (f[i] == '[') {
            ++depth;
        } else if (f[i] == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::string_view::npos;
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string unescape_item(std::string_view item) {
    std::string out;
    for (std::size_t i = 0; i < item.size(); ++i) {
        if (item[i] == '\'' && i + 1 < item.size()) ++i;
        out += item[i];
    }
    return out;
}

// Columns named by the inside of a structured reference: "Col" (all of it is
// the name), "@Col", "[#This Row],[Col]", "[#This Row],Col", "@[Col]",
// "[Col1]:[Col2]".
std::vector<std::string> items(std::string_view inside) {
    std::vector<std::string> out;
    auto add = [&](std::string_view item) {
        item = trim(item);
        if (!item.empty() && item.front() == '@') item = trim(item.substr(1));
        if (item.size() >= 2 && item.front() == '[' && item.back() == ']') item = item.substr(1, item.size() - 2);
        const std::string name = unescape_item(item);
        if (!name.empty() && name.front() != '#') out.push_back(name);
    };
    // Without an unescaped inner bracket, commas and colons belong to the column name, so "Price,
    // net" is one column and must not be split.
    bool nested = false;
    for (std::size_t i = 0; i < inside.size() && !nested; ++i) {
        if (inside[i] == '\'')
            ++i;
        else
            nested = inside[i] == '[';
    }
    if (!nested) {
        add(inside);
        return out;
    }
    std::size_t start = 0;
    int depth = 0;
    // i runs one past the end so that the last piece is flushed like the others. "[#This
    // Row],[Qty]" splits at the comma: add() drops the first piece for its #, and the second gives
    // Qty. "[A]:[C]" gives just A and C, not the columns between them.
    for (std::size_t i = 0; i <= inside.size(); ++i) {
        if (i == inside.size() || (depth == 0 && (inside[i] == ',' || inside[i] == ':'))) {
            add(inside.substr(start, i - start));
            start = i + 1;
        } else if (inside[i] == '\'' && i + 1 < inside.size()) {
            ++i;
        } else if (inside[i] == '[') {
            ++depth;
        } else if (inside[i] == ']') {
            --depth;
        }
    }
    return out;
}

}  // namespace

FormulaFault formula_fault(std::string_view f) {
    int parens = 0, braces = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        switch (f[i]) {
            case '"':
            case '\'': {
                const std::size_t end = skip_quoted(f, i);
                if (end == std::string_view::npos) return FormulaFault::quote;
                // The loop's own ++i then lands on the character after the closing quote.
                i = end - 1;
                break;
            }
            case '[': {
                const std::size_t end = skip_bracketed(f, i);
                if (end == std::string_view::npos) return FormulaFault::bracket;
                i = end - 1;
                break;
            }
            case ']':
                return FormulaFault::bracket;
            case '(':
                ++parens;
                break;
            case ')':
                // Tested at once, since )( would otherwise sum to zero at the end.
                if (--parens < 0) return FormulaFault::parenthesis;
                break;
            case '{':
                ++braces;
                break;
            case '}':
                if (--braces < 0) return FormulaFault::brace;
                break;
            case '~':
                return FormulaFault::foreign;
            default:
                break;
        }
    }
    if (parens != 0) return FormulaFault::parenthesis;
    if (braces != 0) return FormulaFault::brace;
    return FormulaFault::none;
}

std::vector<TableRef> table_refs(std::string_view f) {
    std::vector<TableRef> out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // This also passes over '[Book.xlsx]Sheet 1'!A1, whose bracket lies within the quotes.
        if (f[i] == '"' || f[i] == '\'') {
            const std::size_t end = skip_quoted(f, i);
            if (end == std::string_view::npos) break;
            i = end - 1;
            continue;
        }
        if (f[i] != '[') continue;
        const std::size_t end = skip_bracketed(f, i);
        if (end == std::string_view::npos) break;
        // Steps back over name characters to find the table. In SUM(Table1[Qty]) it stops at the
        // parenthesis and gives Table1; with no name character before the bracket the name is
        // empty, meaning the cell's own table.
        std::size_t start = i;
        while (start > 0 && name_char(f[start - 1])) --start;
        const std::string_view table = f.substr(start, i - start);
        // end is one past the closing bracket, so the inside has end - i - 2 characters: for
        // T[Qty], i is 1, end is 6, and the three characters from index 2 are Qty.
        const std::string_view inside = f.substr(i + 1, end - i - 2);
        i = end - 1;
        // [1]Sheet1!A1 and [Book.xlsx]Sheet1!A1 point into other workbooks.
        if (inside.find_first_not_of("0123456789") == std::string_view::npos) continue;
        std::size_t after = end;
        while (after < f.size() && name_char(f[after])) ++after;
        if (after > end && after < f.size() && f[after] == '!') continue;
        out.push_back({std::string(table), items(inside)});
    }
    return out;
}

}  // namespace orvalde::save_check
