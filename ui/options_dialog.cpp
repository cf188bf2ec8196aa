#include "ui/dialogs.hpp"

#include "core/run_request.hpp"
#include "settings/options.hpp"
#include "ui/widgets.hpp"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <initializer_list>
#include <cmath>

namespace orvalde::ui {

namespace {

constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;

// The least value the dialog offers for an option, and the most.
double least(const settings::NumberOption& option) { return option.low_excluded ? option.dialog_least : option.low; }

QSpinBox* whole_number_box(QWidget* dialog, const char* name, const settings::NumberOption& option, double high) {
    auto* box = new QSpinBox(dialog);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(static_cast<int>(least(option)), static_cast<int>(std::min(option.high, high)));
    return box;
}

}  // namespace

QWidget* tool3(QWidget* owner, const std::function<void()>& saved) {
    const settings::StoredOptions stored = settings::load_run_options();

    auto* dialog = new QWidget(owner, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setWindowTitle(QStringLiteral("オプション"));

    auto* grid = new QGridLayout(dialog);
    auto* keep_going = new QCheckBox(QStringLiteral("失敗したブックがあっても、次のブックに進む"), dialog);
    keep_going->setObjectName(QStringLiteral("keep_going"));
    keep_going->setChecked(stored.keep_going);
    grid->addWidget(keep_going, 0, 0, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("1 ブックの制限時間（分）："), dialog), 1, 0);
    auto* time_limit = whole_number_box(dialog, "time_limit", settings::stored_option::time_limit_minutes,
                                        settings::stored_option::time_limit_minutes.high);
    // A limit stored in seconds shows as the whole minutes that hold it.
    time_limit->setValue(static_cast<int>((stored.time_limit.count() + 59) / 60));
    grid->addWidget(time_limit, 1, 1);

    grid->addWidget(new QLabel(QStringLiteral("バックアップを残す実行の数："), dialog), 2, 0);
    auto* backup_runs = whole_number_box(dialog, "backup_runs", settings::stored_option::backup_runs,
                                         settings::stored_option::backup_runs.high);
    backup_runs->setValue(static_cast<int>(stored.backup_runs));
    grid->addWidget(backup_runs, 2, 1);

    grid->addWidget(new QLabel(QStringLiteral("バックアップの上限（GB）："), dialog), 3, 0);
    auto* backup_gigabytes = new QDoubleSpinBox(dialog);
    backup_gigabytes->setObjectName(QStringLiteral("backup_gigabytes"));
    const settings::NumberOption& gigabytes = settings::stored_option::backup_gigabytes;
    backup_gigabytes->setDecimals(1);
    backup_gigabytes->setRange(least(gigabytes), gigabytes.high);
    backup_gigabytes->setValue(static_cast<double>(stored.backup_bytes) / gigabyte);
    grid->addWidget(backup_gigabytes, 3, 1);

    grid->addWidget(new QLabel(QStringLiteral("エンジンの数："), dialog), 4, 0);
    auto* engines =
        whole_number_box(dialog, "engines", settings::stored_option::engines, static_cast<double>(max_engines()));
    engines->setValue(static_cast<int>(std::min<std::size_t>(stored.engines, max_engines())));
    grid->addWidget(engines, 4, 1);
    auto* engines_note = new QLabel(
        QStringLiteral("エンジンが 2 つ以上のときは、ブックが並行して処理されます。ブックの順番に依存するマクロや、"
                       "共通のファイルに書き込むマクロは、エンジン 1 つで実行してください。"),
        dialog);
    engines_note->setObjectName(QStringLiteral("engines_note"));
    engines_note->setWordWrap(true);
    grid->addWidget(engines_note, 5, 0, 1, 2);

    auto* change_report =
        new QCheckBox(QStringLiteral("変更の一覧を作る（マクロの前と後でブックのセルを比べます）"), dialog);
    change_report->setObjectName(QStringLiteral("change_report"));
    change_report->setChecked(stored.change_report);
    grid->addWidget(change_report, 6, 0, 1, 2);

    auto* cells_label = new QLabel(QStringLiteral("比べるセルの上限（1 ブック）："), dialog);
    grid->addWidget(cells_label, 7, 0);
    auto* cells_compared = whole_number_box(dialog, "cells_compared", settings::stored_option::cells_compared,
                                            settings::stored_option::cells_compared.high);
    cells_compared->setGroupSeparatorShown(true);
    cells_compared->setSingleStep(10'000);
    cells_compared->setValue(static_cast<int>(std::min<std::size_t>(
        stored.cells_compared, static_cast<std::size_t>(settings::stored_option::cells_compared.high))));
    grid->addWidget(cells_compared, 7, 1);
    auto* cells_note = new QLabel(
        QStringLiteral("これを超えるシートは比べません。上げると大きなブックの実行が遅くなります。"), dialog);
    cells_note->setObjectName(QStringLiteral("cells_note"));
    cells_note->setWordWrap(true);
    grid->addWidget(cells_note, 8, 0, 1, 2);
    for (QWidget* part : std::initializer_list<QWidget*>{cells_label, cells_compared, cells_note}) {
        part->setEnabled(stored.change_report);
        QObject::connect(change_report, &QCheckBox::toggled, part, &QWidget::setEnabled);
    }

    auto* all_or_nothing = new QCheckBox(QStringLiteral("1 件でも失敗したら、保存したブックをすべて元に戻す"), dialog);
    all_or_nothing->setObjectName(QStringLiteral("all_or_nothing"));
    all_or_nothing->setChecked(stored.all_or_nothing);
    grid->addWidget(all_or_nothing, 9, 0, 1, 2);

    auto* any_case =
        new QCheckBox(QStringLiteral("拡張子が大文字のファイル（BOOK.XLSX など）もブックとして扱う"), dialog);
    any_case->setObjectName(QStringLiteral("any_case_extensions"));
    any_case->setChecked(stored.any_case_extensions);
    grid->addWidget(any_case, 10, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 11, 0, 1, 2);

    auto apply = [dialog, keep_going, time_limit, backup_runs, backup_gigabytes, engines, change_report, all_or_nothing,
                  cells_compared, any_case, saved] {
        settings::save_run_options(
            {keep_going->isChecked(), std::chrono::seconds(std::chrono::minutes(time_limit->value())),
             static_cast<std::size_t>(backup_runs->value()),
             static_cast<std::uintmax_t>(std::llround(backup_gigabytes->value() * gigabyte)),
             static_cast<std::size_t>(engines->value()), change_report->isChecked(), all_or_nothing->isChecked(),
             static_cast<std::size_t>(cells_compared->value()), any_case->isChecked()});
        if (saved) saved();
        dialog->close();
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, [apply] { guarded(apply); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });

    dialog->adjustSize();
    dialog->show();
    return dialog;
}

}  // namespace orvalde::ui
