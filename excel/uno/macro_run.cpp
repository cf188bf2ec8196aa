#include "excel/uno/macro_run.hpp"

#include "excel/excel_host.hpp"
#include "excel/uno/workbook_files.hpp"

#include <algorithm>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/script/vba/XVBACompatibility.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/util/XModifiable.hpp>

namespace orvalde::uno {

namespace {

using namespace css::uno;

std::string bracket(const std::string& s) { return "「" + s + "」"; }

Reference<css::container::XNameAccess> sheets(const Book& book) {
    const Reference<css::sheet::XSpreadsheetDocument> document(book.model, UNO_QUERY_THROW);
    return Reference<css::container::XNameAccess>(document->getSheets(), UNO_QUERY_THROW);
}

Reference<css::sheet::XSpreadsheetView> view_of(const Book& book) {
    const Reference<css::frame::XModel> model(book.model, UNO_QUERY_THROW);
    return Reference<css::sheet::XSpreadsheetView>(model->getCurrentController(), UNO_QUERY);
}

Reference<css::script::XLibraryContainer> basic_libraries(const Book& book) {
    const Reference<css::document::XEmbeddedScripts> scripts(book.model, UNO_QUERY_THROW);
    return Reference<css::script::XLibraryContainer>(scripts->getBasicLibraries(), UNO_QUERY_THROW);
}

const std::vector<Procedure>& procedures(Book& book) {
    if (book.procedures) return *book.procedures;
    std::vector<Procedure> found;
    const auto libraries = basic_libraries(book);
    const Reference<css::script::vba::XVBACompatibility> vba(libraries, UNO_QUERY);
    const bool library_vba = vba.is() && vba->getVBACompatibilityMode();
    for_each_basic_module(libraries, [&](const OUString& library, const OUString& module, const OUString& source) {
        if (module.equalsAscii(guard_basic_module) || module.equalsAscii(guard_vba_module)) return;
        for (auto& p : scan_module(to_utf8(library), to_utf8(module), to_utf8(source), library_vba))
            found.push_back(std::move(p));
    });
    book.procedures = std::move(found);
    return *book.procedures;
}

// The guard that runs the procedure, written into the macro book in memory
// (never stored) when it is new.
std::string install_guard(Book& book, const Procedure& procedure) {
    const auto guard = book.guards.guard_for(procedures(book), procedure);
    if (guard.module.empty()) return guard.call;
    Reference<css::container::XNameContainer> modules;
    Reference<css::container::XNameAccess>(basic_libraries(book), UNO_QUERY_THROW)
        ->getByName(to_ou(procedure.library)) >>= modules;
    if (!modules.is())
        throw ExcelError("マクロブック" + bracket(book.path) + "のライブラリ" + bracket(procedure.library) +
                         "を読めません。");
    const OUString name = to_ou(guard.module);
    if (modules->hasByName(name))
        modules->replaceByName(name, Any(to_ou(guard.module_source)));
    else
        modules->insertByName(name, Any(to_ou(guard.module_source)));
    book.scripts.clear();
    return guard.call;
}

void make_vba_globals(Book& book) {
    if (book.vba_globals) return;
    Reference<css::lang::XMultiServiceFactory>(book.model, UNO_QUERY_THROW)
        ->createInstance(OUString("ooo.vba.VBAGlobals"));
    book.vba_globals = true;
}

// Opens a workbook that no macro has changed yet again, on the same sheet.
void open_again(Instance& instance, Book& book) {
    const Reference<css::util::XModifiable> modifiable(book.model, UNO_QUERY);
    if (!is_open(book.model) || (modifiable.is() && modifiable->isModified())) return;
    const auto old_view = view_of(book);
    const Reference<css::container::XNamed> active_sheet(
        old_view.is() ? old_view->getActiveSheet() : Reference<css::sheet::XSpreadsheet>(), UNO_QUERY);
    const OUString sheet_name = active_sheet.is() ? active_sheet->getName() : OUString();
    // Its saves stay checked as they were (the check's option is off only to measure it).
    const bool checked = book.guard != nullptr;
    close_document(book.model);
    book.model.clear();
    book.vba_globals = false;
    auto opened = open_workbook_file(*instance.engine, *instance.handler, book.path, OpenAs::target, checked);
    book.model = opened.model;
    book.locked_by = opened.locked_by;
    book.vba_project = std::move(opened.vba_project);
    book.guard = std::move(opened.guard);
    const auto view = view_of(book);
    if (sheet_name.isEmpty() || !view.is() || !sheets(book)->hasByName(sheet_name)) return;
    view->setActiveSheet(Reference<css::sheet::XSpreadsheet>(sheets(book)->getByName(sheet_name), UNO_QUERY_THROW));
}

// The document's controller; none once it is closed.
Reference<css::frame::XController> controller_of(const Reference<css::lang::XComponent>& component) {
    const Reference<css::frame::XModel> model(component, UNO_QUERY);
    if (!model.is()) return {};
    try {
        return model->getCurrentController();
    } catch (const css::lang::DisposedException&) {
        return {};
    }
}

// The macro acts on the active workbook: for Basic that is the desktop's
// current component, for VBA-mode code the one whose VBA globals were made
// last (see enable_macros).
Book* activate_target(Instance& instance, const Book& macro_book, bool vba) {
    for (auto it = instance.activation.rbegin(); it != instance.activation.rend(); ++it) {
        Book& candidate = instance.books.at(*it);
        if (&candidate == &macro_book) continue;
        const auto controller = controller_of(candidate.model);
        if (!controller.is()) continue;  // closed
        // Activating a frame costs the engine several times more than
        // asking which document is current, and usually the target is.
        if (instance.engine->desktop()->getCurrentComponent() != candidate.model)
            if (const auto frame = controller->getFrame(); frame.is()) frame->activate();
        if (vba) make_vba_globals(candidate);
        return &candidate;
    }
    return nullptr;
}

// The engine resolves a script URL anew on every call; the guard's is kept.
Any invoke_guard(Book& macro_book, const Procedure& procedure, const std::string& guard, const std::string& name) {
    const std::string url =
        "vnd.sun.star.script:" + procedure.library + "." + guard + "?language=Basic&location=document";
    try {
        auto& script = macro_book.scripts[url];
        if (!script.is()) {
            const Reference<css::script::provider::XScriptProviderSupplier> supplier(macro_book.model, UNO_QUERY_THROW);
            script = supplier->getScriptProvider()->getScript(to_ou(url));
        }
        Sequence<sal_Int16> out_index;
        Sequence<Any> out;
        return script->invoke(Sequence<Any>(), out_index, out);
    } catch (const css::uno::RuntimeException&) {
        macro_book.scripts.erase(url);
        throw;
    } catch (const css::uno::Exception& e) {
        macro_book.scripts.erase(url);
        throw ExcelError("マクロ" + bracket(name) + "を実行できませんでした: " + engine_failure_text(e));
    }
}

// A macro may close the workbook or save it under another name; the run
// must then neither go on with it nor save it anywhere.
void check_still_in_place(const Book* target, const Book& macro_book, const std::string& name) {
    if (target && !is_open(target->model))
        throw ExcelError("マクロ" + bracket(name) + "がブック" + bracket(target->path) +
                         "を閉じました。このブックはこの実行では保存されていません。");
    if (target)
        if (const std::string now = document_path(target->model); !same_file(now, target->path))
            throw ExcelError("マクロ" + bracket(name) + "がブック" + bracket(target->path) + "を別の名前" +
                             bracket(now) + "で保存しました。元のブックにはこの実行では保存していません。");
    if (!is_open(macro_book.model))
        throw ExcelError("マクロ" + bracket(name) + "がマクロブック" + bracket(macro_book.path) +
                         "を閉じたため、続けられません。");
}

}  // namespace

// VBA-mode code acts on the workbook whose VBA globals were made last, and
// a workbook with a VBA project has them made as it loads. So the macro
// book's are made now, and the workbooks opened before it, still unchanged,
// are opened again after it.
void enable_macros(Instance& instance, Book& macro_book) {
    // A macro that closed the macro book failed its workbook; the next one
    // gets the macro book opened again, its guards written anew.
    const bool closed = macro_book.macros_enabled && !is_open(macro_book.model);
    if (macro_book.macros_enabled && !closed) return;
    if (!closed) close_document(macro_book.model);
    macro_book.model.clear();
    macro_book.vba_globals = false;
    macro_book.guards = {};
    macro_book.model =
        open_workbook_file(*instance.engine, *instance.handler, macro_book.path, OpenAs::macro_book).model;
    take_as_macro_book(instance, macro_book);
}

void take_as_macro_book(Instance& instance, Book& macro_book) {
    macro_book.macros_enabled = true;
    macro_book.scripts.clear();
    make_vba_globals(macro_book);
    for (auto& [id, other] : instance.books)
        if (&other != &macro_book && !other.macros_enabled) open_again(instance, other);
}

void run_macro_on_active_workbook(Instance& instance, Book& macro_book, const std::string& name) {
    enable_macros(instance, macro_book);
    const Procedure& procedure = find_procedure(procedures(macro_book), name, macro_book.path);
    const std::string guard = install_guard(macro_book, procedure);
    const Book* target = activate_target(instance, macro_book, procedure.vba);

    const Any result = invoke_guard(macro_book, procedure, guard, name);

    check_still_in_place(target, macro_book, name);
    OUString text;
    result >>= text;
    const auto outcome = parse_guard_result(to_utf8(text));
    if (outcome.kind != MacroOutcome::Kind::ok)
        throw ExcelError(macro_failure_message(name, procedure, outcome, procedures(macro_book)));
}

std::vector<std::string> macro_names(Book& book) {
    const auto& all = procedures(book);
    std::vector<std::string> names;
    for (const auto& p : all) {
        const std::string short_name = p.module + "." + p.name;
        const bool twice = std::count_if(all.begin(), all.end(), [&](const Procedure& other) {
                               return other.module + "." + other.name == short_name;
                           }) > 1;
        names.push_back(twice ? p.qualified() : short_name);
    }
    return names;
}

}  // namespace orvalde::uno
