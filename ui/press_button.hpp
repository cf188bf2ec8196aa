// A push button that acts on the press of the left mouse button and on
// nothing else: not on the release, not on a key, not on click().
#pragma once

#include <QPushButton>

namespace orvalde::ui {

class PressButton : public QPushButton {
    Q_OBJECT

public:
    PressButton(const QString& text, QWidget* parent);

signals:
    // The left mouse button went down over the button.
    void leftPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace orvalde::ui
