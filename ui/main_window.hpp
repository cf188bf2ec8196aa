// The main window: the macro-name fields, the sheet chooser, the run button
// and the menu ツール. What its actions start beyond its dialogs (the run,
// the spare engines) it asks for by its signals.
#pragma once

#include "text/macro_names.hpp"

#include <QMainWindow>

#include <optional>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace orvalde::ui {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Given the sheet names of the first workbook; while they are not known
    // yet (nullopt), the sheet chooser and 実行 stay disabled until
    // fill_sheet_chooser. Reads the stored macro names to prefill the
    // fields. 適用設定 replaces `run_list` (the program's run list), which must
    // outlive the window.
    MainWindow(std::vector<std::string>& run_list, const std::optional<std::vector<std::string>>& sheet_names);

    // Fills the sheet chooser with the first workbook's sheets, the first one
    // chosen, and enables it and 実行.
    void fill_sheet_chooser(const std::vector<std::string>& sheet_names);
    // The fields, the chooser, 実行 and the menu entries that would change a
    // run: disabled while one goes on.
    void set_run_controls_enabled(bool enabled);

signals:
    // 実行 pressed: the fields' names and the chosen sheet.
    void runRequested(const orvalde::MacroNames& names, const std::string& sheet_name);
    // ツール → 試し実行: the same, for a trial on copies of the workbooks.
    void trialRequested(const orvalde::MacroNames& names, const std::string& sheet_name);
    // オプション stored new options (the number of engines may have changed).
    void optionsSaved();

protected:
    // Closing the main window ends the program as ツール → 終了 does, also
    // while other windows (the progress window, a dialog) are open.
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* EditBox1;
    QLineEdit* EditBox2;
    QLineEdit* EditBox3;
    QComboBox* EditBox4;
    QPushButton* run_button_;
    std::vector<QAction*> run_entries_;
};

// Ends the program with success status: the event loop ends.
void Exit();

}  // namespace orvalde::ui
