// A push button that acts on the press of the left mouse button and on
// nothing else: not on the release, not on a key, not on click().
#pragma once

#include <functional>

class QPushButton;
class QString;
class QWidget;

namespace orvalde::ui {

QPushButton* make_press_button(const QString& text, QWidget* parent, std::function<void()> action);

}  // namespace orvalde::ui
