#include "ui/press_button.hpp"

#include "ui/widgets.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>

namespace orvalde::ui {

PressButton::PressButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
}

void PressButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setDown(true);
    emit leftPressed();
    // A modal box opened by the action swallows the release, and a button the
    // action disabled gets none; the button would stay drawn pressed.
    if (!isEnabled() || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) setDown(false);
}

void PressButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) setDown(false);
    event->accept();
}

void PressButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void PressButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PressButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

QPushButton* make_press_button(const QString& text, QWidget* parent, std::function<void()> action) {
    auto* button = new PressButton(text, parent);
    QObject::connect(button, &PressButton::leftPressed, button, std::move(action));
    return button;
}

}  // namespace orvalde::ui
