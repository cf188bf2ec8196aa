// Small widgets and helpers the windows share.
#pragma once

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace orvalde::ui {

// A push button that acts on the press of the left mouse button and on
// nothing else: not on the release, not on a key, not on click().
QPushButton* make_press_button(const QString& text, QWidget* parent, std::function<void()> action);

// Runs an action started from a window. A failure is written to the error
// stream and the window stays usable: no exception ever reaches Qt.
void guarded(const std::function<void()>& action) noexcept;

// Widths given in characters: room for `chars` digits of the widget's font,
// plus the frame the style draws around the text.
int width_for_chars(const QLineEdit* edit, int chars);
int width_for_chars(const QComboBox* combo, int chars);
int width_for_chars(const QPushButton* button, int chars);

}  // namespace orvalde::ui
