// Opening and closing workbooks in an engine, and the lock files the engine
// keeps beside them. Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/engine.hpp"
#include "excel/uno/interaction_handler.hpp"
#include "excel/uno/save_guard.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace orvalde::uno {

enum class OpenAs {
    target,      // for the macros to change and to be saved in place; its own macros never run
    macro_book,  // read-only, with its macros allowed to run
    reading,     // read-only, its macros never run, unchecked: only to be read
};

// An .xlsm target's VBA project as it was opened: its bytes on disk and the
// code the engine read from them.
struct KeptVbaProject {
    std::string bytes;
    std::map<std::string, std::string> code;  // "Library.Module" -> source
};

struct OpenedWorkbook {
    css::uno::Reference<css::lang::XComponent> model;
    // Set when someone else had the file open: it is then open read-only.
    std::optional<std::string> locked_by;
    std::optional<KeptVbaProject> vba_project;
    // The guard of the engine's saves of a target, when they are checked.
    std::unique_ptr<SaveGuard> guard;
};

// Loads a workbook hidden, from an absolute path. A workbook someone else
// has open is loaded read-only, as Excel does. Throws ExcelError naming the
// file when it cannot be opened as a workbook, and, with `check`, a target
// whose sheets or stored results the engine changes on loading (see
// save_guard.hpp).
OpenedWorkbook open_workbook_file(Engine& engine, RefusingHandler& handler, const std::string& absolute_path,
                                  OpenAs purpose, bool check = true);

// Closes a document without asking, whatever it holds.
void close_document(const css::uno::Reference<css::lang::XComponent>& model);

// Whether the document is still open (a macro may have closed it).
bool is_open(const css::uno::Reference<css::lang::XComponent>& model);

// A file's number, size and modification time: tells a file written since.
struct FileStamp {
    bool exists = false;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::string& path);

// Whether anything the engine holds of the workbook changed since it was
// opened (the engine's own record), or its file was written meanwhile. A
// workbook no macro changed needs no save: its file already holds it.
bool changed_since_open(const css::uno::Reference<css::lang::XComponent>& model, const std::string& path,
                        const FileStamp& at_open);

// The system path of the file the document belongs to now (a macro may have
// saved it under another name); "" when it has none.
std::string document_path(const css::uno::Reference<css::lang::XComponent>& model);

// Whether two paths name the same file.
bool same_file(const std::string& a, const std::string& b);

// The engine's message of a failed call, or the exception's type when it has none.
std::string engine_failure_text(const css::uno::Exception& e);

// The lock file the engine keeps beside a workbook it has open.
std::filesystem::path lock_file_of(const std::string& workbook_path);

// Removes the lock files in these folders that an engine (by its private
// folder) kept; a killed engine leaves them behind.
void remove_lock_files(const std::set<std::filesystem::path>& folders, const std::filesystem::path& private_dir);

// The source of every Basic module of the document, by "Library.Module".
std::map<std::string, std::string> vba_code(const css::uno::Reference<css::lang::XComponent>& model);

// Every module of the Basic libraries, loading those not loaded yet:
// `visit(library, module, source)`.
void for_each_basic_module(const css::uno::Reference<css::script::XLibraryContainer>& libraries,
                           const std::function<void(const rtl::OUString& library, const rtl::OUString& module,
                                                    const rtl::OUString& source)>& visit);

}  // namespace orvalde::uno
