// Finding the macro a user named among the procedures of the macro book's
// Basic modules, and the small guard routine that runs it and reports how it
// ended. Plain string work on module sources: nothing here talks to the
// engine.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvalde::uno {

struct Procedure {
    std::string library, module, name;
    bool vba = false;  // its module runs in VBA mode (Option VBASupport 1)
    // Its module may name things in letters beyond ASCII: the engine's Basic
    // allows that only in VBA mode or after Option Compatible.
    bool unicode_names = false;
    // Its module names the macro book itself (ThisComponent, ThisWorkbook),
    // which users often take for the workbook being processed.
    bool names_macro_book = false;
    std::string qualified() const { return library + "." + module + "." + name; }
};

// Modules of ours that the guards live in; a scan of the macro book skips them.
inline constexpr const char* guard_basic_module = "OrvaldeGuard";
inline constexpr const char* guard_vba_module = "OrvaldeGuardVba";

// The procedures a caller may run from one module: its public Subs and
// Functions, in source order. `library_vba` says the whole library runs in
// VBA mode; a module can also switch itself on.
std::vector<Procedure> scan_module(const std::string& library, const std::string& module, const std::string& source,
                                   bool library_vba);

// The one procedure that `name` (Name, Module.Name or Library.Module.Name,
// ASCII letters in any case) stands for. Throws ExcelError naming the macro
// and the macro book when there is none or more than one.
const Procedure& find_procedure(const std::vector<Procedure>& procedures, const std::string& name,
                                const std::string& macro_book_path);

// A macro's runtime error does not reach the caller of a script, so each
// macro runs through a guard function that calls it under On Error and
// returns "OK" or "ERR <number>: <message>". The guards of one library and
// mode share a module, which is rewritten whenever a guard is added.
class GuardModules {
public:
    struct Guard {
        std::string call;  // "Module.Function", relative to the procedure's library
        // Set when the module must be (re)written into the library first.
        std::string module;
        std::string module_source;
    };
    Guard guard_for(const std::vector<Procedure>& procedures, const Procedure& procedure);

private:
    std::map<std::string, std::string> calls_;  // lower-case qualified procedure -> "Module.Function"
};

// How a guard said the macro ended.
struct MacroOutcome {
    enum class Kind { ok, runtime_error, not_run } kind = Kind::not_run;
    std::string error_number;  // for runtime_error; may be empty when the text had no number
    std::string error_message;
};
MacroOutcome parse_guard_result(const std::string& text);

// The user's message for a macro that did not end well; `library` is every
// procedure of the macro book, to tell why a library did not compile.
std::string macro_failure_message(const std::string& name, const Procedure& procedure, const MacroOutcome& outcome,
                                  const std::vector<Procedure>& procedures = {});

}  // namespace orvalde::uno
