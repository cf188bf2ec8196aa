#include "excel/uno/uno_host.hpp"

#include "excel/uno/engine.hpp"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/OwnLockOnDocumentRequest.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/vba/XVBACompatibility.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace orvalde {

namespace {

using namespace css::uno;
using rtl::OUString;
using uno::to_ou;
using uno::to_utf8;
namespace fs = std::filesystem;

// Answers every question the engine would put to a user with "cancel", so
// that no hidden dialog can stall a run, and remembers what was asked.
class RefusingHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
        const Any what = request->getRequest();
        std::string note;
        css::document::LockedDocumentRequest locked;
        css::document::OwnLockOnDocumentRequest own;
        css::uno::Exception e;
        if (what >>= locked) {
            note = "locked:" + to_utf8(locked.UserInfo);
        } else if (what >>= own) {
            note = "locked:" + to_utf8(own.Message);
        } else if (what >>= e) {
            note = to_utf8(e.Message);
        }
        if (note.empty()) note = to_utf8(what.getValueTypeName());
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(note);
        }
        const auto continuations = request->getContinuations();
        for (const auto& c : continuations)
            if (Reference<css::task::XInteractionAbort>(c, UNO_QUERY).is()) {
                c->select();
                return;
            }
        for (const auto& c : continuations)
            if (Reference<css::task::XInteractionDisapprove>(c, UNO_QUERY).is()) {
                c->select();
                return;
            }
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(asked_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

struct Procedure {
    std::string library, module, name;
    bool vba = false;
    std::string qualified() const { return library + "." + module + "." + name; }
};

struct Book {
    std::string path;  // absolute, as opened
    Reference<css::lang::XComponent> model;
    bool macros_enabled = false;  // reloaded as the macro book
    bool vba_globals = false;
    // Set when someone else had it open: then it is open read-only.
    std::optional<std::string> locked_by;
    std::optional<std::vector<Procedure>> procedures;
    std::map<std::string, std::string> guards;  // qualified procedure -> guard function
};

struct Instance {
    std::unique_ptr<uno::Engine> engine;
    rtl::Reference<RefusingHandler> handler = new RefusingHandler;
    std::map<std::uint32_t, Book> books;
    std::vector<std::uint32_t> activation;  // last = active workbook
    // Headless, the engine shows nothing and asks nothing (the handler
    // refuses every question); both settings are only remembered.
    bool visible = false;
    bool alerts = false;
};

constexpr const char* guard_basic_module = "OrvaldeGuard";
constexpr const char* guard_vba_module = "OrvaldeGuardVba";

std::string bracket(const std::string& s) { return "「" + s + "」"; }

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool same_name(const std::string& a, const std::string& b) { return lower_ascii(a) == lower_ascii(b); }

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    return p.lexically_normal().string();
}

std::string extension_of(const std::string& path) { return lower_ascii(fs::path(path).extension().string()); }

// Procedures a caller may run: the public Subs and Functions of a module.
void scan_module(const std::string& library, const std::string& module, const std::string& source, bool library_vba,
                 std::vector<Procedure>& out) {
    static const std::regex proc(
        R"(^[ \t]*((public|private|friend|static|global)[ \t]+)*(sub|function)[ \t]+([^ \t(\r\n]+))",
        std::regex::icase);
    static const std::regex is_private(R"(^[ \t]*((public|friend|static|global)[ \t]+)*private[ \t])",
                                       std::regex::icase);
    static const std::regex vba_option(R"(^[ \t]*option[ \t]+vbasupport[ \t]+1)", std::regex::icase);
    bool vba = library_vba;
    std::vector<std::string> names;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        if (std::regex_search(line, vba_option)) vba = true;
        if (std::regex_search(line, m, proc) && !std::regex_search(line, is_private)) names.push_back(m[4].str());
    }
    for (auto& n : names) out.push_back({library, module, n, vba});
}

std::string engine_failure_text(const css::uno::Exception& e) {
    const std::string m = to_utf8(e.Message);
    return m.empty() ? to_utf8(Any(e).getValueTypeName()) : m;
}

class UnoHost final : public ExcelHost {
public:
    explicit UnoHost(const UnoHostOptions& options) : options_(options) {}
    ~UnoHost() override {
        for (auto& [id, in] : instances_) finish(in);
    }

    InstanceHandle start_instance() override {
        uno::EngineOptions eo;
        eo.start_timeout = options_.start_timeout;
        Instance in;
        in.engine = std::make_unique<uno::Engine>(eo);
        const std::uint32_t id = next_instance_++;
        instances_.emplace(id, std::move(in));
        return InstanceHandle{id};
    }

    void set_visible(InstanceHandle instance, bool visible) override { get(instance).visible = visible; }
    void set_display_alerts(InstanceHandle instance, bool on) override { get(instance).alerts = on; }

    WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) override {
        Instance& in = get(instance);
        const std::string abs = absolute_path(path);
        Book book;
        book.path = abs;
        book.model = engine_call(in, [&] { return load(in, abs, false, &book.locked_by); });
        const std::uint32_t id = next_book_++;
        in.books.emplace(id, std::move(book));
        in.activation.push_back(id);
        return WorkbookHandle{instance.id, id};
    }

    WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) override {
        Instance& in = get(instance);
        const std::string abs = absolute_path(path);
        for (auto& [id, book] : in.books)
            if (same_file(book.path, abs)) {
                engine_call(in, [&] { enable_macros(in, book); });
                return WorkbookHandle{instance.id, id};
            }
        throw ExcelError("マクロブック" + bracket(path) + "が開かれていません。");
    }

    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override {
        auto [in, book] = get(workbook);
        return engine_call(*in, [&] {
            std::vector<std::string> names;
            for (const auto& n : sheets(*book)->getElementNames()) names.push_back(to_utf8(n));
            return names;
        });
    }

    void select_sheet(WorkbookHandle workbook, const std::string& name) override {
        auto [in, book] = get(workbook);
        engine_call(*in, [&] {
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
        make_active(*in, workbook.id);
    }

    void run_macro(WorkbookHandle macro_book, const std::string& name) override {
        auto [in, book] = get(macro_book);
        engine_call(*in, [&] { run(*in, *book, name); });
    }

    void save_workbook(WorkbookHandle workbook) override {
        auto [in, book] = get(workbook);
        engine_call(*in, [&] {
            const Reference<css::frame::XStorable> storable(book->model, UNO_QUERY_THROW);
            if (book->locked_by)
                throw ExcelError("ブック" + bracket(book->path) + "はほかの人が使用中のため" +
                                 (book->locked_by->empty() ? std::string() : "（使用者: " + *book->locked_by + "）") +
                                 "、読み取り専用で開かれていて保存できません。閉じてからやり直してください。");
            if (storable->isReadonly())
                throw ExcelError("ブック" + bracket(book->path) + "は読み取り専用で開かれているため保存できません。");
            in->handler->take();
            try {
                storable->store();
            } catch (const css::uno::RuntimeException&) {
                throw;
            } catch (const css::uno::Exception& e) {
                throw ExcelError("ブック" + bracket(book->path) + "を保存できませんでした: " + engine_failure_text(e));
            }
        });
    }

    void close_workbook(WorkbookHandle workbook) override {
        auto [in, book] = get(workbook);
        engine_call(*in, [&] { close(book->model); });
        in->books.erase(workbook.id);
        std::erase(in->activation, workbook.id);
    }

    void kill_instance(InstanceHandle instance) override {
        const auto it = instances_.find(instance.id);
        if (it == instances_.end()) return;
        finish(it->second);
        instances_.erase(it);
    }

private:
    Instance& get(InstanceHandle instance) {
        const auto it = instances_.find(instance.id);
        if (it == instances_.end()) throw ExcelError("表計算エンジンのインスタンスはもう終了しています。");
        return it->second;
    }

    std::pair<Instance*, Book*> get(WorkbookHandle workbook) {
        Instance& in = get(InstanceHandle{workbook.instance});
        const auto it = in.books.find(workbook.id);
        if (it == in.books.end()) throw ExcelError("このブックはもう閉じられています。");
        return {&in, &it->second};
    }

    static bool same_file(const std::string& a, const std::string& b) {
        if (a == b) return true;
        std::error_code ec;
        return fs::equivalent(a, b, ec);
    }

    static void make_active(Instance& in, std::uint32_t id) {
        std::erase(in.activation, id);
        in.activation.push_back(id);
    }

    // Runs a step against the engine; a dead engine or a broken bridge
    // becomes one clear message.
    template <class F>
    auto engine_call(Instance& in, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const ExcelError&) {
            throw;
        } catch (const css::uno::Exception& e) {
            if (engine_died(in, e)) throw ExcelError("表計算エンジン (LibreOffice) が異常終了しました。");
            throw ExcelError("表計算エンジンでエラーが発生しました: " + engine_failure_text(e));
        }
    }

    // A call cut off by the engine's death ends before the process is gone;
    // give it a moment to be seen dead.
    static bool engine_died(Instance& in, const css::uno::Exception& e) {
        const bool bridge_gone = Any(e).isExtractableTo(cppu::UnoType<css::lang::DisposedException>::get()) ||
                                 to_utf8(e.Message).find("bridge disposed") != std::string::npos;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bridge_gone ? 5000 : 300);
        while (in.engine->alive()) {
            if (std::chrono::steady_clock::now() > until) return bridge_gone;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Loads a workbook hidden. One that someone else has open is loaded
    // read-only, as Excel does, and `locked_by` tells who has it.
    Reference<css::lang::XComponent> load(Instance& in, const std::string& abs, bool for_macros,
                                          std::optional<std::string>* locked_by = nullptr, bool read_only = false) {
        std::error_code ec;
        const auto status = fs::status(abs, ec);
        if (!fs::exists(status)) throw ExcelError("ブック" + bracket(abs) + "が見つかりません。");
        if (fs::is_directory(status)) throw ExcelError(bracket(abs) + "はフォルダーです。ブックとして開けません。");
        const auto not_a_book = [&](const std::string& detail) {
            return ExcelError(bracket(abs) + "はブックとして開けません（表計算のファイルではないか、壊れています）" +
                              (detail.empty() ? std::string("。") : "。" + detail));
        };

        if (!for_macros) remove_stale_lock(abs);

        using namespace css::document;
        std::vector<css::beans::PropertyValue> args = {
            // Never visible: a headless engine aborts on showing a window.
            uno::prop("Hidden", Any(true)),
            uno::prop("InteractionHandler", Any(Reference<css::task::XInteractionHandler>(in.handler.get()))),
            uno::prop("UpdateDocMode", Any(UpdateDocMode::NO_UPDATE)),
        };
        // The macro book is only read: on disk it is never changed.
        if (for_macros || read_only) args.push_back(uno::prop("ReadOnly", Any(true)));
        if (for_macros) {
            args.push_back(uno::prop("MacroExecutionMode", Any(MacroExecMode::ALWAYS_EXECUTE_NO_WARN)));
        } else {
            // A target's own macros and events do not fire.
            args.push_back(uno::prop("MacroExecutionMode", Any(MacroExecMode::NEVER_EXECUTE)));
        }
        in.handler->take();
        Reference<css::lang::XComponent> model;
        std::string failure;
        try {
            model =
                in.engine->desktop()->loadComponentFromURL(uno::file_url(abs), OUString("_blank"), 0, uno::props(args));
        } catch (const css::lang::IllegalArgumentException& e) {
            failure = engine_failure_text(e);
        } catch (const css::io::IOException& e) {
            failure = engine_failure_text(e);
        }
        const auto asked = in.handler->take();
        for (const auto& a : asked)
            if (a.starts_with("locked:") && !read_only) {
                if (model.is()) close(model);
                if (locked_by) *locked_by = a.substr(7);
                return load(in, abs, for_macros, nullptr, true);
            }
        if (!model.is()) {
            if (failure.empty() && !asked.empty()) failure = asked.front();
            throw not_a_book(failure);
        }
        if (!Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY).is() || !filter_fits(model, abs)) {
            close(model);
            throw not_a_book("");
        }
        return model;
    }

    // A file named like an Excel workbook must have been read as one; the
    // engine would otherwise take a text or web page file as a sheet.
    static bool filter_fits(const Reference<css::lang::XComponent>& model, const std::string& path) {
        const std::string ext = extension_of(path);
        if (ext != ".xls" && ext != ".xlsx" && ext != ".xlsm") return true;
        std::string filter;
        const Reference<css::frame::XModel> m(model, UNO_QUERY);
        if (m.is())
            for (const auto& a : m->getArgs())
                if (a.Name == "FilterName") {
                    OUString f;
                    a.Value >>= f;
                    filter = to_utf8(f);
                }
        return filter.find("Excel") != std::string::npos || filter.find("Office Open XML") != std::string::npos ||
               filter.find("calc8") != std::string::npos || filter.find("StarOffice XML") != std::string::npos;
    }

    static void close(const Reference<css::lang::XComponent>& model) {
        try {
            const Reference<css::util::XCloseable> closeable(model, UNO_QUERY);
            if (closeable.is()) {
                closeable->close(true);
                return;
            }
        } catch (const css::util::CloseVetoException&) {
        }
        model->dispose();
    }

    static Reference<css::container::XNameAccess> sheets(const Book& book) {
        const Reference<css::sheet::XSpreadsheetDocument> doc(book.model, UNO_QUERY_THROW);
        return Reference<css::container::XNameAccess>(doc->getSheets(), UNO_QUERY_THROW);
    }

    // The macro book is opened like any workbook; once it is known as the
    // macro book it is opened again, read-only and with macros allowed.
    void enable_macros(Instance& in, Book& book) {
        if (book.macros_enabled) return;
        close(book.model);
        book.model.clear();
        book.model = load(in, book.path, true);
        book.macros_enabled = true;
    }

    static Reference<css::script::XLibraryContainer> basic_libraries(const Book& book) {
        const Reference<css::document::XEmbeddedScripts> scripts(book.model, UNO_QUERY_THROW);
        return Reference<css::script::XLibraryContainer>(scripts->getBasicLibraries(), UNO_QUERY_THROW);
    }

    static const std::vector<Procedure>& procedures(Book& book) {
        if (book.procedures) return *book.procedures;
        std::vector<Procedure> found;
        const auto libs = basic_libraries(book);
        const Reference<css::script::vba::XVBACompatibility> vba(libs, UNO_QUERY);
        const bool library_vba = vba.is() && vba->getVBACompatibilityMode();
        const Reference<css::container::XNameAccess> lib_names(libs, UNO_QUERY_THROW);
        for (const auto& lib : lib_names->getElementNames()) {
            if (!libs->isLibraryLoaded(lib)) libs->loadLibrary(lib);
            Reference<css::container::XNameAccess> modules;
            lib_names->getByName(lib) >>= modules;
            if (!modules.is()) continue;
            for (const auto& module : modules->getElementNames()) {
                if (module.equalsAscii(guard_basic_module) || module.equalsAscii(guard_vba_module)) continue;
                OUString source;
                modules->getByName(module) >>= source;
                scan_module(to_utf8(lib), to_utf8(module), to_utf8(source), library_vba, found);
            }
        }
        book.procedures = std::move(found);
        return *book.procedures;
    }

    static std::vector<std::string> split_name(const std::string& name) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const auto dot = name.find('.', start);
            parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) return parts;
            start = dot + 1;
        }
    }

    const Procedure& find_procedure(Book& book, const std::string& name) {
        const auto parts = split_name(name);
        std::vector<const Procedure*> hits;
        for (const auto& p : procedures(book)) {
            bool match = false;
            if (parts.size() == 1) match = same_name(p.name, parts[0]);
            if (parts.size() == 2) match = same_name(p.module, parts[0]) && same_name(p.name, parts[1]);
            if (parts.size() == 3)
                match = same_name(p.library, parts[0]) && same_name(p.module, parts[1]) && same_name(p.name, parts[2]);
            if (match) hits.push_back(&p);
        }
        if (hits.empty())
            throw ExcelError("マクロ" + bracket(name) + "がマクロブック" + bracket(book.path) + "に見つかりません。");
        if (hits.size() > 1) {
            std::string where;
            for (const auto* p : hits) where += (where.empty() ? "" : "、") + p->qualified();
            throw ExcelError("マクロ" + bracket(name) + "はマクロブック" + bracket(book.path) +
                             "の複数の場所にあります（" + where +
                             "）。「モジュール名.マクロ名」の形で指定してください。");
        }
        return *hits.front();
    }

    // A runtime error inside a macro does not reach the caller of a script;
    // a small routine added to the macro book in memory (never stored)
    // calls the macro under On Error and reports how it ended.
    std::string guard_for(Book& book, const Procedure& proc) {
        const std::string key = lower_ascii(proc.qualified());
        if (const auto it = book.guards.find(key); it != book.guards.end()) return it->second;
        const std::string module = proc.vba ? guard_vba_module : guard_basic_module;
        const std::string function = "OrvaldeGuard" + std::to_string(book.guards.size() + 1);
        book.guards.emplace(key, module + "." + function);

        std::string source = proc.vba ? "Option VBASupport 1\n" : "";
        for (const auto& p : procedures(book)) {
            const auto it = book.guards.find(lower_ascii(p.qualified()));
            if (it == book.guards.end() || p.library != proc.library || p.vba != proc.vba) continue;
            const std::string fn = it->second.substr(module.size() + 1);
            source += "Function " + fn +
                      "() As String\n"
                      "    On Error GoTo Failed\n"
                      "    " +
                      p.module + "." + p.name +
                      "\n"
                      "    " +
                      fn +
                      " = \"OK\"\n"
                      "    Exit Function\n"
                      "Failed:\n"
                      "    " +
                      fn +
                      " = \"ERR \" & Err & \": \" & Error$\n"
                      "End Function\n";
        }
        const auto libs = basic_libraries(book);
        Reference<css::container::XNameContainer> modules;
        Reference<css::container::XNameAccess>(libs, UNO_QUERY_THROW)->getByName(to_ou(proc.library)) >>= modules;
        if (!modules.is())
            throw ExcelError("マクロブック" + bracket(book.path) + "のライブラリ" + bracket(proc.library) +
                             "を読めません。");
        const OUString name = to_ou(module);
        if (modules->hasByName(name))
            modules->replaceByName(name, Any(to_ou(source)));
        else
            modules->insertByName(name, Any(to_ou(source)));
        return book.guards.at(key);
    }

    void run(Instance& in, Book& book, const std::string& name) {
        enable_macros(in, book);
        const Procedure& proc = find_procedure(book, name);
        const std::string guard = guard_for(book, proc);

        // The macro acts on the active workbook: for Basic that is the
        // desktop's current component, for VBA-mode code the one whose VBA
        // globals were made last (after the macro book's).
        Book* target = nullptr;
        for (auto it = in.activation.rbegin(); it != in.activation.rend(); ++it)
            if (Book& b = in.books.at(*it); &b != &book) {
                target = &b;
                break;
            }
        if (proc.vba && !book.vba_globals) {
            Reference<css::lang::XMultiServiceFactory>(book.model, UNO_QUERY_THROW)
                ->createInstance(OUString("ooo.vba.VBAGlobals"));
            book.vba_globals = true;
        }
        if (target) {
            const Reference<css::frame::XModel> model(target->model, UNO_QUERY_THROW);
            model->getCurrentController()->getFrame()->activate();
            if (proc.vba && !target->vba_globals) {
                Reference<css::lang::XMultiServiceFactory>(target->model, UNO_QUERY_THROW)
                    ->createInstance(OUString("ooo.vba.VBAGlobals"));
                target->vba_globals = true;
            }
        }

        const Reference<css::script::provider::XScriptProviderSupplier> supplier(book.model, UNO_QUERY_THROW);
        const std::string url =
            "vnd.sun.star.script:" + proc.library + "." + guard + "?language=Basic&location=document";
        Any result;
        try {
            const auto script = supplier->getScriptProvider()->getScript(to_ou(url));
            Sequence<sal_Int16> out_index;
            Sequence<Any> out;
            result = script->invoke(Sequence<Any>(), out_index, out);
        } catch (const css::uno::RuntimeException&) {
            throw;
        } catch (const css::uno::Exception& e) {
            throw ExcelError("マクロ" + bracket(name) + "を実行できませんでした: " + engine_failure_text(e));
        }
        OUString text;
        result >>= text;
        const std::string outcome = to_utf8(text);
        if (outcome == "OK") return;
        if (outcome.starts_with("ERR ")) {
            // "ERR <number>: <message>". Erl would only name the guard's own
            // line, so the engine's line of the fault is not available.
            static const std::regex shape(R"(^ERR (-?\d+): ?([\s\S]*)$)");
            std::smatch m;
            const bool parsed = std::regex_match(outcome, m, shape);
            throw ExcelError("マクロ" + bracket(name) + "（" + proc.qualified() + "）の実行中にエラーが発生しました" +
                             (parsed ? "（エラー " + m[1].str() + "）: " + m[2].str() : ": " + outcome.substr(4)));
        }
        throw ExcelError("マクロ" + bracket(name) + "（" + proc.qualified() +
                         "）を実行できませんでした。モジュールに文法の誤りがないか確かめてください。");
    }

    static fs::path lock_file_of(const std::string& path) {
        const fs::path p(path);
        return p.parent_path() / (".~lock." + p.filename().string() + "#");
    }

    // A lock file left by an engine of ours that no longer runs (our
    // program was killed) would make the workbook look in use for good.
    static void remove_stale_lock(const std::string& path) {
        const fs::path lock = lock_file_of(path);
        std::ifstream f(lock);
        if (!f) return;
        const std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const std::string root = (uno::engine_root() / uno::engine_dir_prefix).string();
        const auto at = content.find(root);
        if (at == std::string::npos) return;
        const auto end = content.find('/', at + root.size());
        const fs::path private_dir = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::error_code ec;
        if (!uno::engine_running_on(private_dir)) fs::remove(lock, ec);
    }

    // Ends the engine at once; the lock files it kept for the workbooks it
    // had open would otherwise make them look in use to the next run.
    void finish(Instance& in) {
        std::vector<std::string> paths;
        for (const auto& [id, book] : in.books) paths.push_back(book.path);
        in.books.clear();
        const std::string marker = in.engine->private_dir().string();
        in.engine->kill();
        for (const auto& p : paths) {
            const fs::path lock = lock_file_of(p);
            std::ifstream f(lock);
            std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            std::error_code ec;
            if (!marker.empty() && content.find(marker) != std::string::npos) fs::remove(lock, ec);
        }
    }

    UnoHostOptions options_;
    std::map<std::uint32_t, Instance> instances_;
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

}  // namespace

std::unique_ptr<ExcelHost> make_uno_host() { return make_uno_host(UnoHostOptions{}); }

std::unique_ptr<ExcelHost> make_uno_host(const UnoHostOptions& options) { return std::make_unique<UnoHost>(options); }

}  // namespace orvalde
