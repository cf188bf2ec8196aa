// How 変更の一覧を開く opens the change report.
#pragma once

#include <QString>

namespace orvalde::ui {

// The report at `path` opened for the user to look at: with the desktop's
// program for its kind; where there is none, with the spreadsheet program
// itself, in a window of its own (Linux: the user's own LibreOffice, `soffice
// --view`, from the PATH, with the user's own profile; Windows: Excel, where
// it is installed), started apart from this program, which it outlives.
// False when neither opened it: the caller shows its path.
bool open_report(const QString& path);

// The second way alone: true once the spreadsheet program has started.
bool open_with_spreadsheet_program(const QString& path);

}  // namespace orvalde::ui
