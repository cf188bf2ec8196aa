// The main window: the macro-name fields, the sheet chooser, the run button
// and the menu ツール.
#pragma once

#include "ui/session.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMainWindow;

namespace orvalde::ui {

// The main window with its menu, given the sheet names of the first
// workbook; while they are not known yet (nullopt), the sheet chooser and
// 実行 stay disabled until fill_sheet_chooser. Reads the stored macro names
// to prefill the fields. Its run and its selection dialogs use `session`,
// which must outlive it.
std::unique_ptr<QMainWindow> make_main_window(Session& session,
                                              const std::optional<std::vector<std::string>>& sheet_names);

// Fills the sheet chooser with the first workbook's sheets, the first one
// chosen, and enables it and 実行.
void fill_sheet_chooser(QMainWindow* window, const std::vector<std::string>& sheet_names);

}  // namespace orvalde::ui
