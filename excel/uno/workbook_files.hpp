// Opening and closing workbooks in an engine, and the lock files the engine
// keeps beside them. Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/engine.hpp"
#include "excel/uno/interaction_handler.hpp"

#include <com/sun/star/lang/XComponent.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalde::uno {

enum class OpenAs {
    target,      // for the macros to change and to be saved in place; its own macros never run
    macro_book,  // read-only, with its macros allowed to run
};

struct OpenedWorkbook {
    css::uno::Reference<css::lang::XComponent> model;
    // Set when someone else had the file open: it is then open read-only.
    std::optional<std::string> locked_by;
};

// Loads a workbook hidden, from an absolute path. A workbook someone else
// has open is loaded read-only, as Excel does. Throws ExcelError naming the
// file when it cannot be opened as a workbook.
OpenedWorkbook open_workbook_file(Engine& engine, RefusingHandler& handler, const std::string& absolute_path,
                                  OpenAs purpose);

// Closes a document without asking, whatever it holds.
void close_document(const css::uno::Reference<css::lang::XComponent>& model);

// The engine's message of a failed call, or the exception's type when it has none.
std::string engine_failure_text(const css::uno::Exception& e);

// The lock file the engine keeps beside a workbook it has open.
std::filesystem::path lock_file_of(const std::string& workbook_path);

// Removes the lock files an engine (by its private folder) kept for these
// workbooks; a killed engine leaves them behind.
void remove_lock_files(const std::vector<std::string>& workbook_paths, const std::filesystem::path& private_dir);

}  // namespace orvalde::uno
