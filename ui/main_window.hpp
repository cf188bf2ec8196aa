// The main window: the macro-name fields, the sheet chooser, the run button,
// the menu ツール and, under 実行, the working folder. What its actions
// start beyond its dialogs (the run, the spare engines, another folder) it
// asks for by its signals.
#pragma once

#include "text/macro_names.hpp"

#include <QMainWindow>

#include <optional>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QComboBox;
class QStringListModel;
class QLabel;
class QLineEdit;
class QMenu;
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
    // Empties the sheet chooser and disables it and 実行 until
    // fill_sheet_chooser: an engine reads another folder's sheets.
    void await_sheets();
    // The working folder (a full path, UTF-8) under 実行, its name
    // with the full path on hover, and the files its listing left out for
    // the case of their extension.
    void show_folder(const std::string& folder, const std::vector<std::string>& other_case);
    // The folders under フォルダーを開く…, newest first.
    void set_recent_folders(const std::vector<std::string>& folders);
    // The macro book's macros, offered by the three macro fields as their
    // text is typed (any part of a name, in any case); the fields still take
    // any text, and a name the book does not have is marked beside its field
    // (none is while the list is empty). A `note` (why the engine gives no
    // list) is said once, under the sheet chooser, its whole text on hover
    // and in a message box when clicked.
    void set_macro_choices(const std::vector<std::string>& macros, const std::string& note = {});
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
    // 参照設定 stored another macro book, or the default one again.
    void macroBookChanged();
    // フォルダーを開く… or a recent folder: the folder to work on (UTF-8).
    void folderRequested(const std::string& folder);
    // ツール → コンソール: the console's lines.
    void consoleRequested();

protected:
    // Closing the main window ends the program as ツール → 終了 does, also
    // while other windows (the progress window, a dialog) are open.
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* EditBox1;
    QLineEdit* EditBox2;
    QLineEdit* EditBox3;
    QComboBox* EditBox4;
    // The entries that change the folder or a run, and whether the sheets
    // are known (without them those stay disabled).
    void update_entries();

    // Marks beside the fields whose name is not among the choices.
    void mark_unknown_names();

    QStringListModel* macro_choices_ = nullptr;  // shared by the three fields' completers
    QLabel* unknown_marks_[3] = {};
    QPushButton* run_button_ = nullptr;
    QMenu* tools_menu_ = nullptr;
    QAction* open_folder_entry_ = nullptr;
    QAction* recent_end_ = nullptr;  // the separator after the recent folders
    std::vector<QAction*> recent_entries_;
    std::vector<QAction*> run_entries_;
    QLabel* folder_label_ = nullptr;
    QLabel* other_case_label_ = nullptr;
    QLabel* macro_list_note_ = nullptr;
    std::string folder_;
    bool run_controls_enabled_ = true;
    bool sheets_known_ = false;
};

// Ends the program with success status: the event loop ends.
void Exit();

}  // namespace orvalde::ui
