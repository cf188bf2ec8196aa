/*
 * Builds the window that chooses which workbooks of the working folder a run handles. The folder
 * is scanned once, the names fill a multi-selection list, and OK replaces the caller's
 * `Apply_files` with the selected names. The window opens with no row selected, whatever
 * `Apply_files` holds, and stays open after OK, so each press replaces the previous choice.
 * `Apply_files` is held by reference and must outlive the window.
 */
#include "ui/dialogs.hpp"

#include "core/workbooks.hpp"
#include "settings/options.hpp"
#include "ui/widgets.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace orvalde::ui {

QWidget* tool2(QWidget* owner, std::vector<std::string>& Apply_files) {
    auto* dialog = new QWidget(owner, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setWindowTitle(QStringLiteral("適用設定"));

    // Taken once: a workbook added later shows up in the next dialog.
    const std::vector<std::string> names =
        scan_workbooks(std::filesystem::current_path(), settings::load_any_case_extensions()).workbooks;

    auto* outer_layout = new QVBoxLayout(dialog);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(dialog);
    outer_layout->addWidget(frame);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(0);

    grid->addWidget(new QLabel(QStringLiteral("マクロを実行するブック："), frame), 0, 0, Qt::AlignHCenter);

    auto* lb = new QListWidget(frame);
    lb->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lb->setUniformItemSizes(true);
    // Row i shows `names[i]`; the OK action relies on this when it turns rows back into names, so
    // the list must not be sorted or filtered on its own.
    for (const auto& name : names) lb->addItem(QString::fromStdString(name));
    // 30 characters wide and 10 lines high.
    lb->addItem(QStringLiteral("0"));
    const int line_height = lb->sizeHintForRow(lb->count() - 1);
    // The extra row exists only to be measured, which also works when the folder has no workbooks.
    // `takeItem` hands the item to the caller, so it is deleted here, and the rows match `names`
    // again.
    delete lb->takeItem(lb->count() - 1);
    // The frame takes space on both sides. With a line height of 18 and a frame width of 1, the
    // fixed height is 10 * 18 + 2 = 182.
    const int frame_width = 2 * lb->frameWidth();
    lb->setFixedSize(30 * lb->fontMetrics().horizontalAdvance(QLatin1Char('0')) + frame_width,
                     10 * line_height + frame_width);
    grid->addWidget(lb, 1, 0);

    // The list's own scroll bar stays hidden; this one drives it and follows it.
    auto* scroll_bar = new QScrollBar(Qt::Vertical, frame);
    QScrollBar* list_scroll_bar = lb->verticalScrollBar();
    scroll_bar->setRange(list_scroll_bar->minimum(), list_scroll_bar->maximum());
    scroll_bar->setPageStep(list_scroll_bar->pageStep());
    QObject::connect(list_scroll_bar, &QScrollBar::rangeChanged, scroll_bar,
                     [scroll_bar, list_scroll_bar](int min, int max) {
                         // The page step is copied along with the range because the two together
                         // set the length of the handle.
                         scroll_bar->setRange(min, max);
                         scroll_bar->setPageStep(list_scroll_bar->pageStep());
                     });
    QObject::connect(list_scroll_bar, &QScrollBar::valueChanged, scroll_bar, &QScrollBar::setValue);
    // The two bars set each other without looping, since `setValue` emits `valueChanged` only when
    // the value differs.
    QObject::connect(scroll_bar, &QScrollBar::valueChanged, list_scroll_bar, &QScrollBar::setValue);
    grid->addWidget(scroll_bar, 1, 1);

    auto show_selection = [lb, names, &Apply_files] {
        // Cleared first, so OK with nothing selected leaves an empty list.
        Apply_files.clear();
        std::cout << "マクロを実行するブック：" << std::endl;
        std::vector<int> rows;
        for (const QModelIndex& index : lb->selectionModel()->selectedRows()) rows.push_back(index.row());
        // The selection model does not promise row order. Rows picked as 4, then 1 are sorted to
        // 1, 4, so the names go out in the order the list shows them.
        std::sort(rows.begin(), rows.end());
        for (const int row : rows) {
            std::cout << names[static_cast<std::size_t>(row)] << std::endl;
            Apply_files.push_back(names[static_cast<std::size_t>(row)]);
        }
    };
    auto button_click = [show_selection] { show_selection(); };

    auto* ok_button = new QPushButton(QStringLiteral("OK"), frame);
    QObject::connect(ok_button, &QPushButton::clicked, dialog, [button_click] { guarded(button_click); });
    grid->addWidget(ok_button, 2, 0, 1, 2, Qt::AlignHCenter);

    dialog->adjustSize();
    dialog->show();
    return dialog;
}

}  // namespace orvalde::ui
