// The main window: the macro-name fields, the sheet chooser, the run button
// and the menu ツール.
#pragma once

#include "ui/session.hpp"

#include <memory>
#include <string>
#include <vector>

class QMainWindow;

namespace orvalde::ui {

// The main window with its menu, given the sheet names of the probe. Reads
// the stored macro names to prefill the fields. Its run and its selection
// dialogs use `session`, which must outlive it.
std::unique_ptr<QMainWindow> make_main_window(Session& session, const std::vector<std::string>& sheet_names);

}  // namespace orvalde::ui
