// The dialogs of the menu ツール, as new windows owned by `owner`; they close
// with it. Each is built by one procedure; its actions are lambdas that reach
// its widgets.
#pragma once

#include "ui/session.hpp"

class QWidget;

namespace orvalde::ui {

// 参照設定: the macro-book reference.
QWidget* tool1(QWidget* owner);

// 適用設定: the workbooks of the run list, chosen from the working folder.
// OK replaces the session's run list with the selected ones.
QWidget* tool2(QWidget* owner, Session& session);

}  // namespace orvalde::ui
