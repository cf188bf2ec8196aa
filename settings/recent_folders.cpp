/*
 * Keeps the list of recently opened folders as a column of a small workbook in the data folder,
 * one folder per cell. Loading turns the column into a list, and remembering loads that list,
 * moves one folder to its front and writes the whole column again.
 */
#include "settings/recent_folders.hpp"

#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvalde::settings {

std::string recent_folders_file() {
    const std::filesystem::path file = path_from_utf8(data_folder()) / "Folders.xlsx";
    return path_to_utf8(file);
}

std::vector<std::string> load_recent_folders() {
    const std::string file = recent_folders_file();
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(file), ec)) return {};
    check_own_file(file);
    std::vector<std::string> cells;
    for (std::size_t row = 1; row <= kRecentFolders; ++row) cells.push_back("A" + std::to_string(row));
    std::vector<std::string> folders;
    for (std::string& folder : xlsx::read_active_sheet_cells(file, cells))
        if (!folder.empty()) folders.push_back(std::move(folder));
    return folders;
}

// The comparison is by exact text, so two spellings of one folder stay two entries. With A, B, C
// stored, remembering C gives C, A, B.
std::vector<std::string> remember_folder(const std::string& folder) {
    std::vector<std::string> folders = load_recent_folders();
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
    folders.insert(folders.begin(), folder);
    if (folders.size() > kRecentFolders) folders.resize(kRecentFolders);
    // The folder must exist first, because the writer creates its temporary file inside it.
    make_settings_folder(data_folder());
    xlsx::write_column_a(recent_folders_file(), folders);
    return folders;
}

}  // namespace orvalde::settings
