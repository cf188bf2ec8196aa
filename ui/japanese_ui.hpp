// The look every window of the program shares.
#pragma once

class QApplication;

namespace orvalde::ui {

// Qt's own texts (context menus, standard buttons) in Japanese, and a font
// with Japanese glyphs for every window whatever the locale.
void install_japanese_ui(QApplication& app);

}  // namespace orvalde::ui
