/*
 * Shows modal message boxes, each built on the stack and offered first to a one-time answer that
 * may be waiting in a shared slot. If there is one, it acts on the box in place of the user;
 * otherwise the box is shown and waited for. Results are read from the clicked button afterwards,
 * so both ways end in the same code.
 */
#include "ui/message_box.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace orvalde::ui {

namespace {

std::function<void(QMessageBox&)>& next_answer() {
    static std::function<void(QMessageBox&)> answer;
    return answer;
}

}  // namespace

void show_info(QWidget* parent, const char* text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("info"), QString::fromUtf8(text), QMessageBox::Ok, parent);
    // The slot is emptied before the answer runs, so an answer may itself queue another one for
    // the next box.
    if (const auto answer = std::exchange(next_answer(), nullptr)) {
        answer(box);
        return;
    }
    box.exec();
}

bool ask_ok_cancel(QWidget* parent, const char* title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(title), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Cancel);
    if (const auto answer = std::exchange(next_answer(), nullptr))
        answer(box);
    else
        box.exec();
    // Closing the box with Esc counts as Cancel, and an answer that clicks nothing leaves no
    // clicked button; both give false.
    return box.clickedButton() == box.button(QMessageBox::Ok);
}

void show_copyable(QWidget* parent, const char* title, const std::string& text, const std::string& copied) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(title), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy = box.addButton(QStringLiteral("コピー"), QMessageBox::ActionRole);
    if (const auto answer = std::exchange(next_answer(), nullptr))
        answer(box);
    else
        box.exec();
    // Compared by pointer, since an added button has no standard button code.
    if (box.clickedButton() == copy) QGuiApplication::clipboard()->setText(QString::fromStdString(copied));
}

void answer_next_box(std::function<void(QMessageBox&)> answer) { next_answer() = std::move(answer); }

}  // namespace orvalde::ui
