// How a target is saved, each way in its own function: nothing (the file
// already holds it), the cells the macros changed written into its file, or
// the engine's save with the guard of its format; save_way (save_way.hpp)
// chooses. Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/open_books.hpp"

namespace orvalde::uno {

// Whether anything is to be saved: false when the engine's record says no
// macro changed the book and its file is as loaded (SaveWay::nothing).
bool book_changed(const Book& book);

// Saves the book in place, asked to whatever its engine's record says: its
// changed cells written into its file when it was marked and only cells
// changed, else the engine's save (see engine_save.hpp). Throws ExcelError.
void save_book(Instance& instance, Book& book);

}  // namespace orvalde::uno
