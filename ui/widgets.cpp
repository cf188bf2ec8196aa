/*
 * Shields the event loop from exceptions thrown by window actions, and turns character counts into
 * widget widths. Each width overload measures digits in the widget's current font, describes the
 * widget in a style option and lets its style add the surroundings, so a width must be asked for
 * again after a font or style change.
 */
#include "ui/widgets.hpp"

#include "core/run_error.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <iostream>

namespace orvalde::ui {

// The handlers are under noexcept too: an exception leaving report_failure would end the program.
void guarded(const std::function<void()>& action) noexcept {
    try {
        action();
    } catch (const std::exception& e) {
        report_failure(std::cout, std::cerr, e.what());
    } catch (...) {
        report_failure(std::cout, std::cerr, "予期しないエラーが発生しました");
    }
}

namespace {

// Measured on the digit 0, so wider letters take more room: at 7 pixels a digit, 10 chars give 70.
int digits_width(const QWidget* widget, int chars) {
    return chars * widget->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

}  // namespace

int width_for_chars(const QLineEdit* edit, int chars) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    // initFrom fills in only general widget state, so the frame is set by hand; 0 keeps the style
    // from adding one to a frameless edit.
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins text = edit->textMargins();
    // QLineEdit keeps 2 pixels on each side of its text.
    const int inner = digits_width(edit, chars) + 4 + text.left() + text.right();
    return edit->style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, edit->fontMetrics().height()), edit)
        .width();
}

int width_for_chars(const QComboBox* combo, int chars) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    return combo->style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option,
                           QSize(digits_width(combo, chars), combo->fontMetrics().height()), combo)
        .width();
}

int width_for_chars(const QPushButton* button, int chars) {
    QStyleOptionButton option;
    option.initFrom(button);
    // The style is told the label, but the contents width passed below comes from chars alone.
    option.text = button->text();
    option.features = QStyleOptionButton::None;
    return button->style()
        ->sizeFromContents(QStyle::CT_PushButton, &option,
                           QSize(digits_width(button, chars), button->fontMetrics().height()), button)
        .width();
}

}  // namespace orvalde::ui
