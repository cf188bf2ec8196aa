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
    for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(hash));
    return lock_folder / name;
}

std::string folder_busy_message(const std::filesystem::path& working_folder) {
    // "books/." as the command line may give it: shown as "books".
    std::string folder = path_to_utf8(working_folder.lexically_normal());
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return "フォルダー「" + folder +
           "」では、別の Orvalde がマクロを実行中です。その実行が終わってから、もう一度実行してください。";
}

std::string lock_failure_message(const std::filesystem::path& file, const std::string& why) {
    return "ロックファイル「" + path_to_utf8(file) + "」を作れません: " + why;
}

}  // namespace orvalde
