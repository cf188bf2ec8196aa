/*
 * Lays out the main window at fixed positions and keeps its controls in step with two flags:
 * whether the run controls are enabled and whether the sheet names are known. Its actions either
 * open one of the program's dialogs or leave as signals, so the work itself happens in whoever is
 * connected. The constructor creates the widgets and menu entries first and fills or empties the
 * sheet chooser near its end, because that step already reaches the entries through
 * update_entries. Whatever changes one of the two flags ends in that same function, which alone
 * decides which entries are usable.
 */
#include "ui/main_window.hpp"

#include "core/workbooks.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"
#include "ui/dialogs.hpp"
#include "ui/folder_chooser.hpp"
#include "ui/message_box.hpp"
#include "ui/widgets.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStringListModel>

#include <filesystem>

namespace orvalde::ui {

namespace {

// Besides sizing the area, the width bounds the divider line and the folder's name, which is cut
// to area_width - 10 = 220 pixels.
constexpr int area_width = 230;
constexpr int area_height = 250;

// No layout manages the area, so the label is sized to its text once, here. Code that changes the
// text later has to call adjustSize again, or the new text is clipped to the old size.
QLabel* place_label(QWidget* area, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), area);
    label->adjustSize();
    label->move(x, y);
    return label;
}

// Resized before it returns, because the constructor reads the field's width to put the mark
// beside it.
QLineEdit* place_name_field(QWidget* area, const char* object_name, const std::string& text, int x, int y) {
    auto* field = new QLineEdit(QString::fromStdString(text), area);
    field->setObjectName(QString::fromLatin1(object_name));
    field->resize(field->sizeHint());
    field->move(x, y);
    return field;
}

// Whether a run would find `typed` among `macros` ("Module.Name", or
// "Library.Module.Name"): the whole name or its last parts, in any case.
bool names_a_macro(const QString& typed, const QStringList& macros) {
    // With "Book.Module1.Main" in the list, "main" and "module1.main" match by the second test;
    // the dot put in front keeps "ain" from matching. The third test takes a typed name with more
    // parts than the listed one, such as "Standard.Module1.Main" for "Module1.Main".
    for (const QString& macro : macros)
        if (macro.compare(typed, Qt::CaseInsensitive) == 0 ||
            macro.endsWith(QLatin1Char('.') + typed, Qt::CaseInsensitive) ||
            typed.endsWith(QLatin1Char('.') + macro, Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace

MainWindow::MainWindow(std::vector<std::string>& run_list, const std::optional<std::vector<std::string>>& sheet_names) {
    setWindowTitle(QStringLiteral("Orvalde"));
    // Positions count from the top left of the area under the menu bar.
    auto* area = new QWidget;
    area->setFixedSize(area_width, area_height);
    setCentralWidget(area);

    const MacroNames names = settings::load_macro_names();

    place_label(area, "マクロ1：", 5, 10);
    EditBox1 = place_name_field(area, "EditBox1", names[0], 70, 10);
    place_label(area, "マクロ2：", 5, 40);
    EditBox2 = place_name_field(area, "EditBox2", names[1], 70, 40);
    place_label(area, "マクロ3：", 5, 70);
    EditBox3 = place_name_field(area, "EditBox3", names[2], 70, 70);
    // Parented to the window and not to a field, since all three completers read it: replacing its
    // list once in set_macro_choices changes what each of them offers.
    macro_choices_ = new QStringListModel(this);
    int field_number = 0;
    // The order of the fields here must match the one in mark_unknown_names, which pairs field i
    // with unknown_marks_[i].
    for (QLineEdit* field : {EditBox1, EditBox2, EditBox3}) {
        auto* completer = new QCompleter(macro_choices_, field);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        field->setCompleter(completer);
        QLabel* mark = place_label(area, "？", field->x() + field->width() + 3, field->y() + 3);
        mark->setObjectName(QStringLiteral("unknown_macro%1").arg(field_number + 1));
        mark->setToolTip(QStringLiteral("マクロブックにないマクロ名です"));
        // Hidden explicitly, so that showing the window does not bring the mark up along with its
        // siblings.
        mark->hide();
        unknown_marks_[field_number++] = mark;
        // The stored name was set before this connection, so it is first checked when
        // set_macro_choices runs or the text is edited.
        connect(field, &QLineEdit::textChanged, this, [this] { mark_unknown_names(); });
    }

    QLabel* divider = place_label(area, "******************************************", 5, 100);
    // The line of asterisks is decoration; where the font's asterisks are too
    // wide for the window, draw them a little smaller rather than cut them.
    for (QFont font = divider->font(); divider->width() > area_width - 5 && font.pixelSize() != 8;) {
        // pixelSize() is -1 for a font sized in points, so the current size is taken from
        // QFontInfo. A 13 pixel font goes to 12, then 11, until the line is at most 225 pixels
        // wide or the size has come down to 8.
        font.setPixelSize(QFontInfo(font).pixelSize() - 1);
        divider->setFont(font);
        divider->adjustSize();
    }

    macro_list_note_ = place_label(area, "", 5, 158);
    macro_list_note_->setObjectName(QStringLiteral("macro_list_note"));
    macro_list_note_->setTextFormat(Qt::RichText);
    macro_list_note_->hide();
    // The tooltip doubles as the store of the whole note: a click shows whatever set_macro_choices
    // put there last.
    connect(macro_list_note_, &QLabel::linkActivated, this,
            [this] { show_info(this, macro_list_note_->toolTip().toStdString().c_str()); });

    place_label(area, "シート：", 5, 130);
    EditBox4 = new QComboBox(area);
    EditBox4->setObjectName(QStringLiteral("EditBox4"));
    EditBox4->setEditable(false);
    // The width comes from a count of characters, not from the items, so it stays the same
    // whatever sheets are filled in later.
    EditBox4->resize(width_for_chars(EditBox4, 17), EditBox4->sizeHint().height());
    EditBox4->move(70, 130);

    // Reads the fields when called, not when the menu is built. The run and the trial share it, so
    // both send the names in the same order.
    auto typed = [this] {
        return MacroNames{EditBox1->text().toStdString(), EditBox2->text().toStdString(),
                          EditBox3->text().toStdString()};
    };
    auto main = [this, typed] { emit runRequested(typed(), EditBox4->currentText().toStdString()); };
    // This button acts when the left mouse button goes down; a key or a call of click() starts
    // nothing.
    run_button_ = make_press_button(QStringLiteral("実行"), area, [main] { guarded(main); });
    run_button_->resize(width_for_chars(run_button_, 26), run_button_->sizeHint().height());
    run_button_->move(30, 180);
    run_button_->setObjectName(QStringLiteral("run_button"));

    QMenu* tools_menu = menuBar()->addMenu(QStringLiteral("ツール"));
    tools_menu_ = tools_menu;
    tools_menu->setTearOffEnabled(false);
    open_folder_entry_ = tools_menu->addAction(QStringLiteral("フォルダーを開く…"));
    connect(open_folder_entry_, &QAction::triggered, this, [this] {
        guarded([this] {
            // Without a chosen folder nothing is emitted. folder_ does not change here but in
            // show_folder, so the window goes on showing the old folder until that is called.
            if (const auto folder = choose_folder(this, folder_)) emit folderRequested(*folder);
        });
    });
    // set_recent_folders inserts its entries in front of this separator, which keeps them directly
    // under the entry that opens a folder.
    recent_end_ = tools_menu->addSeparator();
    QAction* tool1_entry = tools_menu->addAction(QStringLiteral("参照設定"));
    connect(tool1_entry, &QAction::triggered, this,
            [this] { guarded([this] { tool1(this, [this] { emit macroBookChanged(); }); }); });
    QAction* tool2_entry = tools_menu->addAction(QStringLiteral("適用設定"));
    // The list is captured by reference, so tool2 gets the caller's own list as it stands at the
    // click, not a copy from when the window was built.
    connect(tool2_entry, &QAction::triggered, this,
            [this, &run_list] { guarded([this, &run_list] { tool2(this, run_list); }); });
    QAction* tool3_entry = tools_menu->addAction(QStringLiteral("オプション"));
    connect(tool3_entry, &QAction::triggered, this,
            [this] { guarded([this] { tool3(this, [this] { emit optionsSaved(); }); }); });
    QAction* trial_entry = tools_menu->addAction(QStringLiteral("試し実行"));
    trial_entry->setObjectName(QStringLiteral("trial_entry"));
    connect(trial_entry, &QAction::triggered, this, [this, typed] {
        guarded([this, typed] { emit trialRequested(typed(), EditBox4->currentText().toStdString()); });
    });
    QAction* undo_entry = tools_menu->addAction(QStringLiteral("元に戻す"));
    connect(undo_entry, &QAction::triggered, this, [this] { guarded([this] { undo_last_run(this); }); });
    QAction* console_entry = tools_menu->addAction(QStringLiteral("コンソール"));
    connect(console_entry, &QAction::triggered, this, [this] { emit consoleRequested(); });
    tools_menu->addSeparator();
    QAction* exit_entry = tools_menu->addAction(QStringLiteral("終了"));
    connect(exit_entry, &QAction::triggered, this, [] { guarded(Exit); });
    // Entries that update_entries switches off during a run. The console and exit entries are left
    // out and so stay usable then.
    run_entries_ = {tool1_entry, tool2_entry, tool3_entry, trial_entry, undo_entry};

    // Under 実行: the folder's name, and under it what the listing left out.
    folder_label_ = place_label(area, "", 5, 212);
    folder_label_->setObjectName(QStringLiteral("folder"));
    other_case_label_ = place_label(area, "", 5, 230);
    other_case_label_->setObjectName(QStringLiteral("other_case"));
    other_case_label_->hide();
    // An empty list is not the same as nullopt: it enables the chooser and the run button with
    // nothing to choose. Both branches call update_entries, so the menu entries must exist by now.
    if (sheet_names)
        fill_sheet_chooser(*sheet_names);
    else
        await_sheets();
    // The menu bar has not been laid out yet, so its size hint stands in for its height.
    resize(area_width, area_height + menuBar()->sizeHint().height());
}

// Clears first, so a second call replaces the sheets instead of adding to them. It enables the
// chooser and the button without looking at run_controls_enabled_, so it belongs outside a run.
void MainWindow::fill_sheet_chooser(const std::vector<std::string>& sheet_names) {
    EditBox4->clear();
    for (const auto& sheet : sheet_names) EditBox4->addItem(QString::fromStdString(sheet));
    // With no sheets the index stays -1, and the run and trial signals carry an empty sheet name.
    if (EditBox4->count() > 0) EditBox4->setCurrentIndex(0);
    EditBox4->setEnabled(true);
    run_button_->setEnabled(true);
    sheets_known_ = true;
    update_entries();
}

// The macro fields are left alone, so names can still be typed while the sheets are awaited.
void MainWindow::await_sheets() {
    EditBox4->clear();
    EditBox4->setEnabled(false);
    run_button_->setEnabled(false);
    // Set before update_entries, which reads it to disable the trial and folder entries.
    sheets_known_ = false;
    update_entries();
}

// The new list goes into the model before the marks are renewed, since mark_unknown_names reads it
// back from there. An empty note hides the link again, so a later list that arrives without one
// clears the earlier message.
void MainWindow::set_macro_choices(const std::vector<std::string>& macros, const std::string& note) {
    QStringList names;
    for (const auto& macro : macros) names << QString::fromStdString(macro);
    macro_choices_->setStringList(names);
    mark_unknown_names();
    // The window is too narrow for the whole note: a link to it.
    macro_list_note_->setToolTip(QString::fromStdString(note));
    macro_list_note_->setText(QStringLiteral("<a href=\"note\">マクロの一覧を出せません</a>"));
    macro_list_note_->adjustSize();
    macro_list_note_->setVisible(!note.empty());
}

void MainWindow::mark_unknown_names() {
    const QStringList macros = macro_choices_->stringList();
    const QLineEdit* fields[] = {EditBox1, EditBox2, EditBox3};
    for (int i = 0; i < 3; ++i) {
        // Spaces around a name do not count against it, and a field holding nothing but spaces is
        // treated as empty and gets no mark.
        const QString typed = fields[i]->text().trimmed();
        unknown_marks_[i]->setVisible(!macros.isEmpty() && !typed.isEmpty() && !names_a_macro(typed, macros));
    }
}

void MainWindow::set_run_controls_enabled(bool enabled) {
    // The list's type is spelled out because the pointers are of different widget classes, from
    // which no common type could be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{EditBox1, EditBox2, EditBox3, EditBox4, run_button_})
        control->setEnabled(enabled);
    run_controls_enabled_ = enabled;
    update_entries();
}

void MainWindow::update_entries() {
    for (QAction* entry : run_entries_) entry->setEnabled(run_controls_enabled_);
    // Nothing that needs the sheets, nor another folder while an engine
    // reads them.
    const bool ready = run_controls_enabled_ && sheets_known_;
    // The loop above has just set this entry by the run flag alone, since it is also in
    // run_entries_. Coming after it lets the stricter condition win: no run but unknown sheets
    // leaves the trial disabled. The entry is found by its object name, which must stay as the
    // constructor sets it.
    if (auto* trial = findChild<QAction*>(QStringLiteral("trial_entry"))) trial->setEnabled(ready);
    open_folder_entry_->setEnabled(ready);
    for (QAction* entry : recent_entries_) entry->setEnabled(ready);
}

void MainWindow::show_folder(const std::string& folder, const std::vector<std::string>& other_case) {
    folder_ = folder;
    const QString full = QDir::toNativeSeparators(QString::fromStdString(folder));
    // Converted explicitly because a path built from a plain std::string is read in the system's
    // code page on Windows, not as UTF-8.
    const std::filesystem::path path = path_from_utf8(folder);
    QString name = QString::fromStdString(path_to_utf8(path.filename()));
    if (name.isEmpty()) name = full;  // a drive or the root
    const QString text = QStringLiteral("フォルダー：") + name;
    // For "C:/work/books" the text ends in "books"; "C:/" has no last part and is shown whole.
    // Eliding in the middle keeps both the caption and the end of a long name.
    folder_label_->setText(folder_label_->fontMetrics().elidedText(text, Qt::ElideMiddle, area_width - 10));
    folder_label_->adjustSize();
    folder_label_->setToolTip(full);
    if (other_case.empty()) {
        other_case_label_->hide();
    } else {
        other_case_label_->setText(QStringLiteral("拡張子が大文字の %1 件は対象外").arg(other_case.size()));
        other_case_label_->adjustSize();
        other_case_label_->setToolTip(QString::fromStdString(other_case_note(other_case)));
        other_case_label_->show();
    }
}

void MainWindow::set_recent_folders(const std::vector<std::string>& folders) {
    for (QAction* entry : recent_entries_) {
        tools_menu_->removeAction(entry);
        // The call may come from the triggered signal of one of these very entries, by way of
        // folderRequested. Taking the entry off the menu at once but deleting it later lets that
        // signal finish first.
        entry->deleteLater();
    }
    recent_entries_.clear();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const QString full = QDir::toNativeSeparators(QString::fromStdString(folders[i]));
        // Gives "&1 C:\books" for the first folder, so the key 1 picks it in the open menu. The
        // number is filled in before the path, so a "%1" in a folder's name is not taken for a
        // place to fill.
        auto* entry = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(full), tools_menu_);
        entry->setObjectName(QStringLiteral("recent_folder"));
        entry->setData(QString::fromStdString(folders[i]));
        // The folder is copied into the closure, as the list passed in need not outlive this call.
        connect(entry, &QAction::triggered, this, [this, folder = folders[i]] { emit folderRequested(folder); });
        tools_menu_->insertAction(recent_end_, entry);
        recent_entries_.push_back(entry);
    }
    // New actions start out enabled; this brings them in line with a run or a wait for sheets
    // already going on.
    update_entries();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A run going on is aborted as by the second 中止 and waited for, and the
    // engines end, once the event loop has ended.
    Exit();
    // Exit only tells the event loop to return, so this still runs and accepts the event.
    QMainWindow::closeEvent(event);
}

void Exit() {
    // Leaves the event loop; mainGUI returns and the windows go with it.
    QApplication::exit(0);
}

}  // namespace orvalde::ui
