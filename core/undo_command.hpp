// `orvalde undo [FOLDER]` and `orvalde runs`: the undo and the list of kept
// runs for scripts.
#pragma once

#include <filesystem>
#include <ostream>

namespace orvalde {

// Undoes the last run of `working_folder` while holding its lock (in
// `lock_folder`), as ツール → 元に戻す does, and writes what it did. Returns
// 0 when every workbook was put back or there was nothing to undo, 1 when
// the folder is busy, a workbook was changed since the run or could not be
// put back, or the record cannot be read.
int undo_command(const std::filesystem::path& working_folder, const std::filesystem::path& settings_folder,
                 const std::filesystem::path& lock_folder, std::ostream& out, std::ostream& err);

// Lists the kept runs, oldest first, one tab-separated line each after a
// heading: number, date and time, workbooks, undone (はい / いいえ / 実行中 / 中断: cut short),
// working folder. Returns 0.
int runs_command(const std::filesystem::path& settings_folder, std::ostream& out);

}  // namespace orvalde
