// The program's message boxes, and the seam through which tests answer them.
#pragma once

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace orvalde::ui {

// An information box titled "info" with `text` (UTF-8) and an OK button,
// modal over `parent`; returns when it is answered.
void show_info(QWidget* parent, const char* text);

// A question box titled `title` with `text` (UTF-8), OK and キャンセル (the
// default), modal over `parent`; true when OK was taken.
bool ask_ok_cancel(QWidget* parent, const char* title, const std::string& text);

// An information box titled `title` with `text` (UTF-8, selectable) and OK,
// and コピー, which puts `copied` (UTF-8) on the clipboard and closes the box.
void show_copyable(QWidget* parent, const char* title, const std::string& text, const std::string& copied);

// For tests: the next box is handed to `answer`, which plays the user's part,
// instead of being shown and waited for. Once only; nullptr takes it back.
void answer_next_box(std::function<void(QMessageBox&)> answer);

}  // namespace orvalde::ui
