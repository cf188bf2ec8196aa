#include "ui/widgets.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <utility>

namespace orvalde::ui {

namespace {

class PressButton : public QPushButton {
public:
    PressButton(const QString& text, QWidget* parent, std::function<void()> action)
        : QPushButton(text, parent), action_(std::move(action)) {
        setFocusPolicy(Qt::NoFocus);
        setAutoDefault(false);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        event->accept();
        setDown(true);
        action_();
        // A modal box opened by the action swallows the release, and a button
        // the action disabled gets none; the button would stay drawn pressed.
        if (!isEnabled() || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) setDown(false);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) setDown(false);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }

private:
    std::function<void()> action_;
};

}  // namespace

QPushButton* make_press_button(const QString& text, QWidget* parent, std::function<void()> action) {
    return new PressButton(text, parent, std::move(action));
}

}  // namespace orvalde::ui
