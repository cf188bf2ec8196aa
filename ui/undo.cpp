/*
 * Puts the workbooks saved by the last run in the current folder back to their state before it,
 * once the user agrees. The folder lock is taken first, then the run is looked up, the question
 * asked and the restore done, all under that lock. Each way out except a cancelled question tells
 * the user the outcome.
 */
#include "core/folder_lock.hpp"
#include "core/restore.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"
#include "ui/dialogs.hpp"
#include "ui/message_box.hpp"

#include <QWidget>

#include <filesystem>
#include <iostream>
#include <optional>

namespace orvalde::ui {

void undo_last_run(QWidget* owner) {
    const std::filesystem::path settings_folder = path_from_utf8(settings::data_folder());
    const std::filesystem::path working_folder = std::filesystem::current_path();
    // Held from the question to the end: no run of this folder, from this
    // program or another, goes on meanwhile. Refused while one does.
    std::optional<FolderLock> lock;
    // The optional is declared outside the `try` so that the lock outlives it.
    try {
        lock.emplace(path_from_utf8(settings::locks_folder()), working_folder);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        show_info(owner, e.what());
        return;
    }
    const std::optional<UndoableRun> run = undoable_run(settings_folder, working_folder);
    if (!run || run->workbooks == 0) {
        show_info(owner, "元に戻せる実行はありません。");
        return;
    }
    const std::string question =
        std::string(run->cut_short ? "途中で終わった実行で保存した " : "前回の実行で保存した ") +
        std::to_string(run->workbooks) + " 件のブックを、実行前の状態に戻します。\nフォルダー: " + run->working_folder +
        "\n\n実行のあとで変更されたブックは戻しません。よろしいですか？";
    if (!ask_ok_cancel(owner, "元に戻す", question)) return;

    // The restore finds the run by itself from the two folders and may return nothing, which gives
    // the same message as the earlier lookup.
    const std::optional<RestoreResult> result = restore_last_run(settings_folder, working_folder);
    const std::string text = result ? restore_report(*result) : "元に戻せる実行はありません。";
    std::cout << text << std::endl;
    show_info(owner, text.c_str());
}

}  // namespace orvalde::ui
