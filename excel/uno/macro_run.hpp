// Running a macro of the macro book on the active workbook. Internal to the
// backend: this header pulls in UNO.
#pragma once

#include "excel/uno/open_books.hpp"

#include <string>
#include <vector>

namespace orvalde::uno {

// Opens the macro book again, read-only with its macros allowed, once.
void enable_macros(Instance& instance, Book& macro_book);

// For a book just opened as the macro book (OpenAs::macro_book, already in
// the instance's books): what enable_macros does after its reload, so that
// the book needs none.
void take_as_macro_book(Instance& instance, Book& macro_book);

// Runs the macro `name` of the macro book on the workbook activated last
// and checks that it is still open at the path it was opened from. Throws
// ExcelError naming the macro when it cannot run, fails, or closed or moved
// the workbook.
void run_macro_on_active_workbook(Instance& instance, Book& macro_book, const std::string& name);

// The macros of the macro book a run may name (see ExcelHost::list_macros).
std::vector<std::string> macro_names(Book& book);

}  // namespace orvalde::uno
