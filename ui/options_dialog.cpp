#include "ui/dialogs.hpp"

#include "settings/options.hpp"
#include "ui/widgets.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace orvalde::ui {

QWidget* tool3(QWidget* owner) {
    const settings::RunOptions stored = settings::load_run_options();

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
    auto* time_limit = new QSpinBox(dialog);
    time_limit->setObjectName(QStringLiteral("time_limit"));
    time_limit->setRange(1, 7 * 24 * 60);
    // A limit stored in seconds shows as the whole minutes that hold it.
    time_limit->setValue(static_cast<int>((stored.time_limit.count() + 59) / 60));
    grid->addWidget(time_limit, 1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 2, 0, 1, 2);

    auto apply = [dialog, keep_going, time_limit] {
        settings::save_run_options(
            {keep_going->isChecked(), std::chrono::seconds(std::chrono::minutes(time_limit->value()))});
        dialog->close();
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, [apply] { guarded(apply); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });

    dialog->adjustSize();
    dialog->show();
    return dialog;
}

}  // namespace orvalde::ui
