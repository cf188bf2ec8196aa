#include "core/restore.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"
#include "ui/dialogs.hpp"
#include "ui/message_box.hpp"

#include <QWidget>

#include <iostream>

namespace orvalde::ui {

namespace {

// What an undo did, in lines for the console and the box.
std::string result_text(const RestoreResult& result) {
    std::string text = std::to_string(result.restored) + " 件のブックを実行前の状態に戻しました。";
    if (!result.changed_since.empty()) {
        text +=
            "\n\n次のブックは実行のあとで変更されているため、戻していません。元のファイルはバックアップフォルダー「" +
            path_to_utf8(result.folder) + "」にあります。";
        for (const auto& workbook : result.changed_since) text += "\n・" + workbook;
    }
    if (!result.failed.empty()) {
        text += "\n\n次のブックは戻せませんでした。もう一度「元に戻す」を選ぶと、やり直します。";
        for (const auto& message : result.failed) text += "\n・" + message;
    }
    return text;
}

}  // namespace

void undo_last_run(QWidget* owner) {
    const std::filesystem::path settings_folder = path_from_utf8(settings::locations().folder);
    const std::optional<UndoableRun> run = undoable_run(settings_folder);
    if (!run || run->workbooks == 0) {
        show_info(owner, "元に戻せる実行はありません。");
        return;
    }
    const std::string question = "前回の実行で保存した " + std::to_string(run->workbooks) +
                                 " 件のブックを、実行前の状態に戻します。\nフォルダー: " + run->working_folder +
                                 "\n\n実行のあとで変更されたブックは戻しません。よろしいですか？";
    if (!ask_ok_cancel(owner, "元に戻す", question)) return;

    const std::optional<RestoreResult> result = restore_last_run(settings_folder);
    const std::string text = result ? result_text(*result) : "元に戻せる実行はありません。";
    std::cout << text << std::endl;
    show_info(owner, text.c_str());
}

}  // namespace orvalde::ui
