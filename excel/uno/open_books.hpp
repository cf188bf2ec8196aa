// What the backend keeps about each engine instance and the workbooks open
// in it. Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/engine.hpp"
#include "excel/uno/interaction_handler.hpp"
#include "excel/uno/macro_lookup.hpp"
#include "excel/uno/workbook_files.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <rtl/ref.hxx>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalde::uno {

struct Book {
    std::string path;  // absolute, as opened
    css::uno::Reference<css::lang::XComponent> model;
    bool macros_enabled = false;  // reloaded as the macro book
    bool vba_globals = false;
    // Set when someone else had it open: then it is open read-only.
    std::optional<std::string> locked_by;
    std::optional<std::vector<Procedure>> procedures;
    GuardModules guards;
    // The macro book's guard scripts, by script URL, as the engine resolved
    // them; dropped whenever a guard module is rewritten or the book reloaded.
    std::map<std::string, css::uno::Reference<css::script::provider::XScript>> scripts;
    std::optional<KeptVbaProject> vba_project;  // an .xlsm target's, as opened
    std::unique_ptr<SaveGuard> guard;           // of the engine's saves, when checked
    FileStamp at_open;                          // its file before it was opened
    // A target whose changed cells may be written into its file: what the
    // engine held of it when it was opened (workbook_marked_in_engine); 0: none.
    std::uint64_t mark = 0;
};

struct Instance {
    std::unique_ptr<Engine> engine;
    rtl::Reference<RefusingHandler> handler = new RefusingHandler;
    std::map<std::uint32_t, Book> books;
    std::vector<std::uint32_t> activation;  // last = active workbook
};

}  // namespace orvalde::uno
