// The program's message boxes, and the seam through which tests answer them.
#pragma once

#include <functional>

class QMessageBox;
class QWidget;

namespace orvalde::ui {

// An information box titled "info" with `text` (UTF-8) and an OK button,
// modal over `parent`; returns when it is answered.
void show_info(QWidget* parent, const char* text);

// For tests: the next box is handed to `answer`, which plays the user's part,
// instead of being shown and waited for. Once only; nullptr takes it back.
void answer_next_box(std::function<void(QMessageBox&)> answer);

}  // namespace orvalde::ui
