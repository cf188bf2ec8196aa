/*
 * Builds the window in which the user edits the reference path of the personal macro book. One
 * button stores the text of the field, the other clears the stored reference and shows the default
 * path; both then call `changed` and confirm with a message. The window is shown without blocking,
 * so the actions run after the function has returned and hold copies of what they use.
 */
#include "ui/dialogs.hpp"

#include "settings/settings.hpp"
#include "ui/message_box.hpp"
#include "ui/widgets.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvalde::ui {

QWidget* tool1(QWidget* owner, const std::function<void()>& changed) {
    auto* dialog = new QWidget(owner, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Closing this dialog must not count as closing the program's last window.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setWindowTitle(QStringLiteral("参照設定"));
    dialog->resize(500, 130);

    auto* label = new QLabel(QStringLiteral("個人用マクロブック参照先:"), dialog);
    label->adjustSize();
    label->move(5, 10);

    auto* EditBox5 = new QLineEdit(dialog);
    EditBox5->setObjectName(QStringLiteral("EditBox5"));
    EditBox5->resize(width_for_chars(EditBox5, 75), EditBox5->sizeHint().height());
    EditBox5->move(20, 40);

    auto apply = [dialog, EditBox5, changed] {
        // Stored before `changed` runs, so a listener that reads the setting finds the new path.
        // An exception here goes to `guarded`, and neither the callback nor the confirmation
        // follows.
        settings::store_reference(EditBox5->text().toStdString());
        if (changed) changed();
        show_info(dialog, "個人用マクロブックの参照先を設定しました.");
    };
    auto Back = [dialog, EditBox5, changed] {
        const std::string path = settings::default_macro_book_path();
        EditBox5->setText(QString::fromStdString(path));
        settings::clear_reference();
        if (changed) changed();
        show_info(dialog, "個人用マクロブックの参照先をデフォルトに戻しました.");
    };

    QPushButton* apply_button = make_press_button(QStringLiteral("適用"), dialog, [apply] { guarded(apply); });
    apply_button->resize(width_for_chars(apply_button, 20), apply_button->sizeHint().height());
    apply_button->move(100, 80);
    QPushButton* back_button = make_press_button(QStringLiteral("デフォルトに戻す"), dialog, [Back] { guarded(Back); });
    back_button->resize(width_for_chars(back_button, 20), back_button->sizeHint().height());
    back_button->move(250, 80);

    dialog->show();
    return dialog;
}

}  // namespace orvalde::ui
