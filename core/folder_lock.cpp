/*
 * Works out the lock file's path for a working folder and words the messages for a lock that is
 * busy or cannot be made.
 */
#include "core/folder_lock.hpp"

#include "core/run_error.hpp"
#include "core/workbooks.hpp"
#include "text/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace orvalde {

std::filesystem::path folder_lock_file(const std::filesystem::path& lock_folder,
                                       const std::filesystem::path& working_folder) {
    const std::string key = folder_key(path_to_utf8(std::filesystem::absolute(working_folder)));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // Unsigned arithmetic wraps at 64 bits, as the hash expects. Changing the key or these steps
    // would give a folder another lock file.
    for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    // Zero-padded to 16 hex digits; with ".lock" and the terminator that is 22 of the 32 chars.
    std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(hash));
    return lock_folder / name;
}

std::string folder_busy_message(const std::filesystem::path& working_folder) {
    // "books/." or "books/" as the command line may give it: shown as "books", separators as given.
    std::filesystem::path shown = working_folder;
    // "a/./" becomes "a/." and then "a"; "." stays, having no parent to show.
    while (shown.has_relative_path() && (shown.filename() == "." || shown.filename().empty()) &&
           !shown.parent_path().empty())
        shown = shown.parent_path();
    return "フォルダー「" + path_to_utf8(shown) +
           "」では、別の Orvalde がマクロを実行中です。その実行が終わってから、もう一度実行してください。";
}

std::string lock_failure_message(const std::filesystem::path& file, const std::string& why) {
    return "ロックファイル「" + path_to_utf8(file) + "」を作れません: " + why;
}

}  // namespace orvalde
