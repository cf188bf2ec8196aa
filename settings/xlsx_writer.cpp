/*
 * Writes a settings workbook so that the target is replaced in one step or left as it was.
 * write_cells builds the new workbook under a temporary name in the target's folder, syncs it to
 * disk and renames it over the target. Failures of the library or the rename remove the temporary
 * file and throw SettingsError. The target's folder must already exist.
 */
#include "settings/xlsx_writer.hpp"

#include "settings/settings_error.hpp"
#include "text/disk.hpp"
#include "text/held_stderr.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#endif

namespace orvalde::settings::xlsx {

namespace {

// The process id keeps two running programs from sharing a temporary file: process 42 writes
// Setting.xlsx as ".Setting.xlsx.new-42".
std::string temp_name_beside(const std::filesystem::path& target) {
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = static_cast<long>(getpid());
#endif
    return "." + path_to_utf8(target.filename()) + ".new-" + std::to_string(pid);
}

}  // namespace

void write_column_a(const std::string& path, const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, std::string>> cells;
    for (std::size_t i = 0; i < values.size(); ++i) cells.emplace_back("A" + std::to_string(i + 1), values[i]);
    write_cells(path, cells);
}

void write_cells(const std::string& path, const std::vector<std::pair<std::string, std::string>>& cells) {
    const std::filesystem::path target = path_from_utf8(path);
    const std::filesystem::path temp = target.parent_path() / temp_name_beside(target);
    const std::string temp_utf8 = path_to_utf8(temp);
    auto cannot_write = [&](const std::string& why) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        throw SettingsError("設定ファイル「" + path + "」を書けません: " + why);
    };

    std::string failure;
    {
        const HeldLibraryLines library_lines;  // said in our words instead
        lxw_workbook* workbook = workbook_new(temp_utf8.c_str());
        if (!workbook) failure = "新しいブックを作れません";
        lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook, nullptr) : nullptr;
        for (const auto& [cell, text] : cells) {
            // Empty text gets no cell at all, which the reader gives back as an empty string.
            if (!workbook || text.empty()) continue;
            const lxw_error error = worksheet_write_string(sheet, lxw_name_to_row(cell.c_str()),
                                                           lxw_name_to_col(cell.c_str()), text.c_str(), nullptr);
            if (error != LXW_NO_ERROR) {
                failure = cell + ": " + lxw_strerror(error);
                break;
            }
        }
        // Closing also frees the workbook, so it happens even after a cell has failed; that first
        // failure stays the one reported.
        if (workbook) {
            // Cleared so that a value seen after closing comes from the close and not from an
            // earlier call.
            errno = 0;
            const lxw_error error = workbook_close(workbook);
            const int close_errno = errno;
            bool full = close_errno == ENOSPC;
#ifdef EDQUOT
            full = full || close_errno == EDQUOT;
#endif
            if (error != LXW_NO_ERROR && failure.empty())
                failure = full ? std::string("ディスクの空きが足りません")
                               : std::string(lxw_strerror(error)) + " (" + std::strerror(close_errno) + ")";
        }
    }
    if (!failure.empty()) cannot_write(failure);
    make_private_file(temp);
    // The contents reach the disk before the rename, so that a crash does not leave the target's
    // name on a half-written file; the folder is synced afterwards for the rename itself.
    sync_to_disk(temp);

    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) cannot_write(ec.message());
    sync_to_disk(target.parent_path());
}

}  // namespace orvalde::settings::xlsx
