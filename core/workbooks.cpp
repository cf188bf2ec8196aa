/*
 * Finds the workbooks in a folder by name, words the note about those passed over for their
 * extension's case, and thins out run lists by comparing files rather than spellings. The
 * functions share no state; the run list functions keep the order they are given.
 */
#include "core/workbooks.hpp"

#include "text/disk.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

namespace orvalde {

// Names come in the order the directory gives them, unsorted. A folder that cannot be opened
// throws. With `any_case` set, other_case stays empty, since the second test then repeats the
// first.
WorkbookListing scan_workbooks(const std::filesystem::path& folder, bool any_case) {
    WorkbookListing listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = path_to_utf8(entry.path().filename());
        if (is_workbook_name(name, any_case))
            listing.workbooks.push_back(std::move(name));
        else if (is_workbook_name(name, true))
            listing.other_case.push_back(std::move(name));
    }
    return listing;
}

std::string other_case_hint() {
    return "含めるには、ツール → オプションの「拡張子が大文字のファイル（BOOK.XLSX など）もブックとして扱う」を"
           "オンにしてください。";
}

std::string other_case_note(const std::vector<std::string>& other_case) {
    if (other_case.empty()) return "";
    std::string names;
    // At most three names are shown: for five files the note counts 5, names three and adds " ほか".
    const std::size_t shown = std::min<std::size_t>(other_case.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) names += (i ? "、" : "") + other_case[i];
    if (shown < other_case.size()) names += " ほか";
    return "拡張子が大文字のファイル " + std::to_string(other_case.size()) + " 件（" + names +
           "）は対象にしていません。" + other_case_hint();
}

std::vector<std::string> list_workbooks(const std::filesystem::path& folder) {
    return scan_workbooks(folder, false).workbooks;
}

std::vector<std::string> list_workbooks() { return list_workbooks(std::filesystem::current_path()); }

std::vector<std::string> without_macro_book(const std::vector<std::string>& run_list,
                                            const std::filesystem::path& working_folder,
                                            const std::string& macro_book_path) {
    // An absolute macro book path replaces the working folder in this join; a relative one is
    // taken from it.
    const std::filesystem::path macro_book = working_folder / path_from_utf8(macro_book_path);
    std::error_code ec;
    // Without an existing macro book there is nothing to compare with, so the list is returned
    // whole.
    if (macro_book_path.empty() || !std::filesystem::exists(macro_book, ec)) return run_list;
    std::vector<std::string> kept;
    kept.reserve(run_list.size());
    for (const auto& name : run_list) {
        // An error (a name that no longer exists) counts as "not the macro
        // book": the run then fails on it with its own message.
        if (!std::filesystem::equivalent(working_folder / path_from_utf8(name), macro_book, ec) || ec)
            kept.push_back(name);
    }
    return kept;
}

// Keeps the first name of each file, so a workbook listed twice, or again through a hard link, is
// run once: with A, a link to A, and B, the result is A and B.
std::vector<std::string> distinct_files(const std::vector<std::string>& run_list,
                                        const std::filesystem::path& working_folder) {
    std::vector<std::string> kept;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    kept.reserve(run_list.size());
    for (const auto& name : run_list) {
        const std::optional<FileIdentity> identity = file_identity(working_folder / path_from_utf8(name));
        // A name without an identity, such as a missing file, is kept each time it occurs.
        if (identity && !seen.emplace(identity->device, identity->number).second) continue;
        kept.push_back(name);
    }
    return kept;
}

// Makes one text for the different spellings of a folder, to compare folders by. The path need not
// exist: weakly_canonical() resolves the part that does, and on an error the path is used as
// given. Separators at the end are dropped, but a lone "/" stays.
std::string folder_key(const std::string& folder) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path_from_utf8(folder), error);
    if (error) resolved = path_from_utf8(folder);
    std::string key = path_to_utf8(resolved.lexically_normal());
    while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
#ifdef _WIN32
    // On Windows "C:\Work\" and "c:\work" give the same key. Only the letters A to Z are folded;
    // other letters keep their case.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return key;
}

}  // namespace orvalde
