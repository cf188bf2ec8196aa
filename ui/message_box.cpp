#include "ui/message_box.hpp"

#include <QMessageBox>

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
    if (const auto answer = std::exchange(next_answer(), nullptr)) {
        answer(box);
        return;
    }
    box.exec();
}

void answer_next_box(std::function<void(QMessageBox&)> answer) { next_answer() = std::move(answer); }

}  // namespace orvalde::ui
