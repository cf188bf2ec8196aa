#include "excel/uno/uno_host.hpp"

#include "excel/uno/engine.hpp"
#include "excel/uno/interaction_handler.hpp"
#include "excel/uno/macro_lookup.hpp"
#include "excel/uno/workbook_files.hpp"

#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/vba/XVBACompatibility.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <rtl/ref.hxx>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

namespace orvalde {

namespace {

using namespace css::uno;
using rtl::OUString;
using uno::to_ou;
using uno::to_utf8;
namespace fs = std::filesystem;

struct Book {
    std::string path;  // absolute, as opened
    Reference<css::lang::XComponent> model;
    bool macros_enabled = false;  // reloaded as the macro book
    bool vba_globals = false;
    // Set when someone else had it open: then it is open read-only.
    std::optional<std::string> locked_by;
    std::optional<std::vector<uno::Procedure>> procedures;
    uno::GuardModules guards;
};

struct Instance {
    std::unique_ptr<uno::Engine> engine;
    rtl::Reference<uno::RefusingHandler> handler = new uno::RefusingHandler;
    std::map<std::uint32_t, Book> books;
    std::vector<std::uint32_t> activation;  // last = active workbook
    // Headless, the engine shows nothing and asks nothing (the handler
    // refuses every question); both settings are only remembered.
    bool visible = false;
    bool alerts = false;
};

std::string bracket(const std::string& s) { return "「" + s + "」"; }

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    return p.lexically_normal().string();
}

bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

Reference<css::container::XNameAccess> sheets(const Book& book) {
    const Reference<css::sheet::XSpreadsheetDocument> document(book.model, UNO_QUERY_THROW);
    return Reference<css::container::XNameAccess>(document->getSheets(), UNO_QUERY_THROW);
}

Reference<css::script::XLibraryContainer> basic_libraries(const Book& book) {
    const Reference<css::document::XEmbeddedScripts> scripts(book.model, UNO_QUERY_THROW);
    return Reference<css::script::XLibraryContainer>(scripts->getBasicLibraries(), UNO_QUERY_THROW);
}

const std::vector<uno::Procedure>& procedures(Book& book) {
    if (book.procedures) return *book.procedures;
    std::vector<uno::Procedure> found;
    const auto libraries = basic_libraries(book);
    const Reference<css::script::vba::XVBACompatibility> vba(libraries, UNO_QUERY);
    const bool library_vba = vba.is() && vba->getVBACompatibilityMode();
    const Reference<css::container::XNameAccess> library_names(libraries, UNO_QUERY_THROW);
    for (const auto& library : library_names->getElementNames()) {
        if (!libraries->isLibraryLoaded(library)) libraries->loadLibrary(library);
        Reference<css::container::XNameAccess> modules;
        library_names->getByName(library) >>= modules;
        if (!modules.is()) continue;
        for (const auto& module : modules->getElementNames()) {
            if (module.equalsAscii(uno::guard_basic_module) || module.equalsAscii(uno::guard_vba_module)) continue;
            OUString source;
            modules->getByName(module) >>= source;
            for (auto& p : uno::scan_module(to_utf8(library), to_utf8(module), to_utf8(source), library_vba))
                found.push_back(std::move(p));
        }
    }
    book.procedures = std::move(found);
    return *book.procedures;
}

// The guard that runs the procedure, written into the macro book in memory
// (never stored) when it is new.
std::string install_guard(Book& book, const uno::Procedure& procedure) {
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
    return guard.call;
}

void make_vba_globals(Book& book) {
    if (book.vba_globals) return;
    Reference<css::lang::XMultiServiceFactory>(book.model, UNO_QUERY_THROW)
        ->createInstance(OUString("ooo.vba.VBAGlobals"));
    book.vba_globals = true;
}

class UnoHost final : public ExcelHost {
public:
    explicit UnoHost(const UnoHostOptions& options) : options_(options) {}
    ~UnoHost() override {
        for (auto& [id, instance] : instances_) finish(instance);
    }

    InstanceHandle start_instance() override {
        uno::EngineOptions engine_options;
        engine_options.start_timeout = options_.start_timeout;
        Instance instance;
        instance.engine = std::make_unique<uno::Engine>(engine_options);
        const std::uint32_t id = next_instance_++;
        instances_.emplace(id, std::move(instance));
        {
            const std::lock_guard lock(abort_mutex_);
            engine_pids_[id] = instances_.at(id).engine->pid();
        }
        return InstanceHandle{id};
    }

    void set_visible(InstanceHandle handle, bool visible) override { get(handle).visible = visible; }
    void set_display_alerts(InstanceHandle handle, bool on) override { get(handle).alerts = on; }

    WorkbookHandle open_workbook(InstanceHandle handle, const std::string& path) override {
        Instance& instance = get(handle);
        Book book;
        book.path = absolute_path(path);
        auto opened = engine_call(instance, [&] {
            return uno::open_workbook_file(*instance.engine, *instance.handler, book.path, uno::OpenAs::target);
        });
        book.model = opened.model;
        book.locked_by = opened.locked_by;
        const std::uint32_t id = next_book_++;
        instance.books.emplace(id, std::move(book));
        instance.activation.push_back(id);
        return WorkbookHandle{handle.id, id};
    }

    WorkbookHandle macro_book(InstanceHandle handle, const std::string& path) override {
        Instance& instance = get(handle);
        const std::string absolute = absolute_path(path);
        for (auto& [id, book] : instance.books)
            if (same_file(book.path, absolute)) {
                engine_call(instance, [&] { enable_macros(instance, book); });
                return WorkbookHandle{handle.id, id};
            }
        throw ExcelError("マクロブック" + bracket(path) + "が開かれていません。");
    }

    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override {
        auto [instance, book] = get(workbook);
        return engine_call(*instance, [&] {
            std::vector<std::string> names;
            for (const auto& name : sheets(*book)->getElementNames()) names.push_back(to_utf8(name));
            return names;
        });
    }

    void select_sheet(WorkbookHandle workbook, const std::string& name) override {
        auto [instance, book] = get(workbook);
        engine_call(*instance, [&] {
            // Exactly: the engine's own lookup ignores case.
            const auto all = sheets(*book);
            const auto names = all->getElementNames();
            if (std::find(names.begin(), names.end(), to_ou(name)) == names.end())
                throw ExcelError("ブック" + bracket(book->path) + "にシート" + bracket(name) + "がありません。");
            const Reference<css::sheet::XSpreadsheet> sheet(all->getByName(to_ou(name)), UNO_QUERY_THROW);
            const Reference<css::frame::XModel> model(book->model, UNO_QUERY_THROW);
            const Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY_THROW);
            view->setActiveSheet(sheet);
        });
        make_active(*instance, workbook.id);
    }

    void run_macro(WorkbookHandle macro_book, const std::string& name) override {
        auto [instance, book] = get(macro_book);
        engine_call(*instance, [&] { run(*instance, *book, name); });
    }

    void save_workbook(WorkbookHandle workbook) override {
        auto [instance, book] = get(workbook);
        engine_call(*instance, [&] {
            const Reference<css::frame::XStorable> storable(book->model, UNO_QUERY_THROW);
            if (book->locked_by)
                throw ExcelError("ブック" + bracket(book->path) + "はほかの人が使用中のため" +
                                 (book->locked_by->empty() ? std::string() : "（使用者: " + *book->locked_by + "）") +
                                 "、読み取り専用で開かれていて保存できません。閉じてからやり直してください。");
            if (storable->isReadonly())
                throw ExcelError("ブック" + bracket(book->path) + "は読み取り専用で開かれているため保存できません。");
            instance->handler->take();
            try {
                storable->store();
            } catch (const css::uno::RuntimeException&) {
                throw;
            } catch (const css::uno::Exception& e) {
                throw ExcelError("ブック" + bracket(book->path) +
                                 "を保存できませんでした: " + uno::engine_failure_text(e));
            }
        });
    }

    void close_workbook(WorkbookHandle workbook) override {
        auto [instance, book] = get(workbook);
        engine_call(*instance, [&] { uno::close_document(book->model); });
        instance->books.erase(workbook.id);
        std::erase(instance->activation, workbook.id);
    }

    void kill_instance(InstanceHandle handle) override {
        const auto it = instances_.find(handle.id);
        if (it == instances_.end()) return;
        {
            const std::lock_guard lock(abort_mutex_);
            engine_pids_.erase(handle.id);
        }
        finish(it->second);
        instances_.erase(it);
    }

    // Only the signal, from whatever thread: the call in progress on the
    // instance's own thread then fails, and kill_instance reaps the process
    // and removes what it left.
    void abort_instance(InstanceHandle handle) noexcept override {
        const std::lock_guard lock(abort_mutex_);
        const auto it = engine_pids_.find(handle.id);
        if (it == engine_pids_.end()) return;
        ::kill(-it->second, SIGKILL);
        ::kill(it->second, SIGKILL);
    }

private:
    Instance& get(InstanceHandle handle) {
        const auto it = instances_.find(handle.id);
        if (it == instances_.end()) throw ExcelError("表計算エンジンのインスタンスはもう終了しています。");
        return it->second;
    }

    std::pair<Instance*, Book*> get(WorkbookHandle workbook) {
        Instance& instance = get(InstanceHandle{workbook.instance});
        const auto it = instance.books.find(workbook.id);
        if (it == instance.books.end()) throw ExcelError("このブックはもう閉じられています。");
        return {&instance, &it->second};
    }

    static void make_active(Instance& instance, std::uint32_t id) {
        std::erase(instance.activation, id);
        instance.activation.push_back(id);
    }

    // Runs a step against the engine; a dead engine or a broken bridge
    // becomes one clear message.
    template <class F>
    auto engine_call(Instance& instance, F&& step) -> decltype(step()) {
        try {
            return step();
        } catch (const ExcelError&) {
            throw;
        } catch (const css::uno::Exception& e) {
            if (engine_died(instance, e)) throw ExcelError("表計算エンジン (LibreOffice) が異常終了しました。");
            throw ExcelError("表計算エンジンでエラーが発生しました: " + uno::engine_failure_text(e));
        }
    }

    // A call cut off by the engine's death ends before the process is gone;
    // give it a moment to be seen dead.
    static bool engine_died(Instance& instance, const css::uno::Exception& e) {
        const bool bridge_gone = Any(e).isExtractableTo(cppu::UnoType<css::lang::DisposedException>::get()) ||
                                 to_utf8(e.Message).find("bridge disposed") != std::string::npos;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bridge_gone ? 5000 : 300);
        while (instance.engine->alive()) {
            if (std::chrono::steady_clock::now() > until) return bridge_gone;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The macro book is opened like any workbook; once it is known as the
    // macro book it is opened again, read-only and with macros allowed.
    static void enable_macros(Instance& instance, Book& book) {
        if (book.macros_enabled) return;
        uno::close_document(book.model);
        book.model.clear();
        book.model =
            uno::open_workbook_file(*instance.engine, *instance.handler, book.path, uno::OpenAs::macro_book).model;
        book.macros_enabled = true;
    }

    static void run(Instance& instance, Book& book, const std::string& name) {
        enable_macros(instance, book);
        const uno::Procedure& procedure = uno::find_procedure(procedures(book), name, book.path);
        const std::string guard = install_guard(book, procedure);

        // The macro acts on the active workbook: for Basic that is the
        // desktop's current component, for VBA-mode code the one whose VBA
        // globals were made last (after the macro book's).
        Book* target = nullptr;
        for (auto it = instance.activation.rbegin(); it != instance.activation.rend(); ++it)
            if (Book& candidate = instance.books.at(*it); &candidate != &book) {
                target = &candidate;
                break;
            }
        if (procedure.vba) make_vba_globals(book);
        if (target) {
            const Reference<css::frame::XModel> model(target->model, UNO_QUERY_THROW);
            model->getCurrentController()->getFrame()->activate();
            if (procedure.vba) make_vba_globals(*target);
        }

        const Reference<css::script::provider::XScriptProviderSupplier> supplier(book.model, UNO_QUERY_THROW);
        const std::string url =
            "vnd.sun.star.script:" + procedure.library + "." + guard + "?language=Basic&location=document";
        Any result;
        try {
            const auto script = supplier->getScriptProvider()->getScript(to_ou(url));
            Sequence<sal_Int16> out_index;
            Sequence<Any> out;
            result = script->invoke(Sequence<Any>(), out_index, out);
        } catch (const css::uno::RuntimeException&) {
            throw;
        } catch (const css::uno::Exception& e) {
            throw ExcelError("マクロ" + bracket(name) + "を実行できませんでした: " + uno::engine_failure_text(e));
        }
        OUString text;
        result >>= text;
        const auto outcome = uno::parse_guard_result(to_utf8(text));
        if (outcome.kind != uno::MacroOutcome::Kind::ok)
            throw ExcelError(uno::macro_failure_message(name, procedure, outcome));
    }

    // Ends the engine at once; the lock files it kept for the workbooks it
    // had open would otherwise make them look in use to the next run.
    static void finish(Instance& instance) {
        std::vector<std::string> paths;
        for (const auto& [id, book] : instance.books) paths.push_back(book.path);
        instance.books.clear();
        const fs::path private_dir = instance.engine->private_dir();
        instance.engine->kill();
        uno::remove_lock_files(paths, private_dir);
    }

    UnoHostOptions options_;
    std::map<std::uint32_t, Instance> instances_;
    // The engine processes of the instances, for abort_instance.
    std::mutex abort_mutex_;
    std::map<std::uint32_t, pid_t> engine_pids_;
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

}  // namespace

std::unique_ptr<ExcelHost> make_uno_host() { return make_uno_host(UnoHostOptions{}); }

std::unique_ptr<ExcelHost> make_uno_host(const UnoHostOptions& options) { return std::make_unique<UnoHost>(options); }

}  // namespace orvalde
