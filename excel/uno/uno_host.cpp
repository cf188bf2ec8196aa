/*
 * Implements ExcelHost with a table of engine instances, each holding its own table of open books;
 * callers see only number handles, which get turns back into entries or refuses with an
 * ExcelError. Work on a book then runs inside engine_call, so that a UNO exception leaves as an
 * ExcelError with a readable message. A book enters its table once the engine has loaded it and
 * stays until close_workbook or the end of its instance. Each instance also keeps an activation
 * list, latest at the back, which opening and sheet selection update. Process ids sit in a
 * separate table under a mutex, so that abort_instance can signal an engine while another thread
 * waits on it.
 */
#include "excel/uno/uno_host.hpp"

#include "excel/uno/engine_state.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/sheet_reading.hpp"

#include "excel/uno/book_save.hpp"
#include "excel/uno/macro_run.hpp"
#include "excel/uno/open_books.hpp"
#include "excel/uno/patch_save.hpp"
#include "excel/uno/workbook_files.hpp"

#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <mutex>
#include <thread>
#include <utility>

namespace orvalde {

namespace {

using namespace css::uno;
using rtl::OUString;
using uno::to_ou;
using uno::to_utf8;
namespace fs = std::filesystem;

using uno::Book;
using uno::Instance;

std::string bracket(const std::string& s) { return "「" + s + "」"; }

// Works on the text alone once the current directory is added: /data/./in/../a.xlsx becomes
// /data/a.xlsx, whether or not the file exists, and symbolic links stay unresolved. If the current
// directory cannot be found out, the path is still normalised but may stay relative.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    return p.lexically_normal().string();
}

// Both queries throw a UNO exception when the model is no spreadsheet document, so call this
// inside engine_call.
Reference<css::container::XNameAccess> sheets(const Book& book) {
    const Reference<css::sheet::XSpreadsheetDocument> document(book.model, UNO_QUERY_THROW);
    return Reference<css::container::XNameAccess>(document->getSheets(), UNO_QUERY_THROW);
}

class UnoHost final : public ExcelHost {
public:
    explicit UnoHost(const UnoHostOptions& options) : options_(options) {}
    // Ends engines the caller never passed to kill_instance. No other thread may still be in
    // abort_instance by then, as the mutex and the process ids go with the object.
    ~UnoHost() override {
        for (auto& [id, instance] : instances_) finish(instance);
    }

    std::string refused_before_run(const std::vector<NamedFile>& /*files*/) const override { return {}; }
    bool save_replaces_file() const noexcept override { return false; }

    // The engine is started before an id is taken or anything is stored, so a failed start throws
    // and leaves no entry behind.
    InstanceHandle start_instance() override {
        uno::EngineOptions engine_options;
        engine_options.start_timeout = options_.start_timeout;
        engine_options.threads = options_.engine_threads;
        Instance instance;
        instance.engine = std::make_unique<uno::Engine>(engine_options);
        const std::uint32_t id = next_instance_++;
        instances_.emplace(id, std::move(instance));
        {
            // From here on abort_instance can reach the engine from another thread, hence the
            // lock, although the rest of this method needs none.
            const std::lock_guard lock(abort_mutex_);
            engine_pids_[id] = instances_.at(id).engine->pid();
        }
        return InstanceHandle{id};
    }

    // Headless, the engine shows nothing and asks nothing (the handler
    // refuses every question): there is nothing to set.
    void set_visible(InstanceHandle handle, bool /*visible*/) override { get(handle); }
    // The lookup is kept for its check alone: a handle to an ended instance throws here as it does
    // elsewhere.
    void set_display_alerts(InstanceHandle handle, bool /*on*/) override { get(handle); }

    WorkbookHandle open_workbook(InstanceHandle handle, const std::string& path) override {
        Instance& instance = get(handle);
        Book book;
        book.path = absolute_path(path);
        // Taken before the engine reads the file; a stamp taken after the load could already
        // include a change another program made in the meantime.
        book.at_open = uno::stamp_of(book.path);
        auto opened = engine_call(instance, [&] {
            return uno::open_workbook_file(*instance.engine, *instance.handler, book.path, uno::OpenAs::target,
                                           options_.check_saves);
        });
        book.model = opened.model;
        book.locked_by = opened.locked_by;
        book.vba_project = std::move(opened.vba_project);
        book.guard = std::move(opened.guard);
        // The mark is taken while the model is still as loaded, before any macro can touch it. It
        // needs the reader inside the engine's process, and is skipped for a book locked by
        // someone else.
        if (options_.patch_saves && uno::patchable(book.path) && !book.locked_by && instance.engine->reader().is())
            book.mark = engine_call(instance, [&] { return mark(instance, book.model); });
        const std::uint32_t id = next_book_++;
        instance.books.emplace(id, std::move(book));
        // The newest book becomes the active one.
        instance.activation.push_back(id);
        return WorkbookHandle{handle.id, id};
    }

    // Skips the stamp, guard and mark that open_workbook sets up for a later save, and leaves the
    // activation list alone, so opening a book to read does not change which workbook is active.
    WorkbookHandle open_to_read(InstanceHandle handle, const std::string& path) override {
        Instance& instance = get(handle);
        Book book;
        book.path = absolute_path(path);
        book.model = engine_call(instance, [&] {
            return uno::open_workbook_file(*instance.engine, *instance.handler, book.path, uno::OpenAs::reading).model;
        });
        const std::uint32_t id = next_book_++;
        instance.books.emplace(id, std::move(book));
        return WorkbookHandle{handle.id, id};
    }

    // Read-only with its macros allowed from the start: no reload at the
    // first macro.
    WorkbookHandle open_macro_book(InstanceHandle handle, const std::string& path) override {
        Instance& instance = get(handle);
        Book book;
        book.path = absolute_path(path);
        book.model = engine_call(instance, [&] {
            return uno::open_workbook_file(*instance.engine, *instance.handler, book.path, uno::OpenAs::macro_book)
                .model;
        });
        const std::uint32_t id = next_book_++;
        // Stored first, because take_as_macro_book must work on the entry that stays; the local
        // book has been moved from. References into a std::map survive later insertions.
        Book& opened = instance.books.emplace(id, std::move(book)).first->second;
        instance.activation.push_back(id);
        engine_call(instance, [&] { uno::take_as_macro_book(instance, opened); });
        return WorkbookHandle{handle.id, id};
    }

    WorkbookHandle macro_book(InstanceHandle handle, const std::string& path) override {
        Instance& instance = get(handle);
        const std::string absolute = absolute_path(path);
        // A book open on the same file without macros enabled does not count. With several matches
        // the lowest id, the one opened first, is returned.
        for (const auto& [id, book] : instance.books)
            if (book.macros_enabled && uno::same_file(book.path, absolute)) return WorkbookHandle{handle.id, id};
        throw ExcelError("マクロブック" + bracket(path) + "が開かれていません。");
    }

    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        return engine_call(*instance, [&] { return uno::sheet_names_of(book->model); });
    }

    void select_sheet(WorkbookHandle workbook, const std::string& name) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        engine_call(*instance, [&] {
            // Exactly: the engine's own lookup ignores case.
            const auto all = sheets(*book);
            const auto names = all->getElementNames();
            // With a sheet named Data, asking for data throws here, where getByName would have
            // returned Data.
            if (std::find(names.begin(), names.end(), to_ou(name)) == names.end())
                throw ExcelError("ブック" + bracket(book->path) + "にシート" + bracket(name) + "がありません。");
            const Reference<css::sheet::XSpreadsheet> sheet(all->getByName(to_ou(name)), UNO_QUERY_THROW);
            const Reference<css::frame::XModel> model(book->model, UNO_QUERY_THROW);
            // A document without a controller has no view to switch; the query then throws, and
            // engine_call reports it.
            const Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY_THROW);
            view->setActiveSheet(sheet);
        });
        // Reached only when the sheet was found and shown, so a failed selection leaves the
        // activation order as it was.
        make_active(*instance, workbook.id);
    }

    std::vector<std::string> list_macros(WorkbookHandle macro_book) override {
        const auto found = get(macro_book);
        Instance* const instance = found.first;
        Book* const book = found.second;
        return engine_call(*instance, [&] { return uno::macro_names(*book); });
    }

    // Blocks for as long as the macro runs. To stop it, another thread calls abort_instance, and
    // this call then fails with an ExcelError.
    void run_macro(WorkbookHandle macro_book, const std::string& name) override {
        const auto found = get(macro_book);
        Instance* const instance = found.first;
        Book* const book = found.second;
        engine_call(*instance, [&] { uno::run_macro_on_active_workbook(*instance, *book, name); });
    }

    void save_workbook(WorkbookHandle workbook) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        engine_call(*instance, [&] { uno::save_book(*instance, *book); });
    }

    bool workbook_changed(WorkbookHandle workbook) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        return engine_call(*instance, [&] { return uno::book_changed(*book); });
    }

    void close_workbook(WorkbookHandle workbook) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        // A macro may have closed it already.
        engine_call(*instance, [&] {
            // When a macro has closed the document, nothing is left to do in the engine, but the
            // entry is still removed below.
            if (uno::is_open(book->model)) uno::close_document(book->model);
        });
        // A dead engine's documents all look closed: the book stays, so that
        // ending the instance removes the lock file the engine left beside it.
        if (!instance->engine->alive())
            throw ExcelError("表計算エンジン (LibreOffice) が終了したため、ブック「" + book->path +
                             "」を閉じられません。");
        // From here the handle is dead: a second close throws from get. The id also leaves the
        // activation list, which must not name a book that is gone.
        instance->books.erase(workbook.id);
        std::erase(instance->activation, workbook.id);
    }

    std::vector<SheetCells> read_cells(WorkbookHandle workbook, std::size_t cell_bound) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        return engine_call(*instance, [&] {
            const auto& reader = instance->engine->reader();
            // The reader works beside the cells, so the many calls of a read stay within one
            // process; without it the same read goes over the bridge.
            return reader.is() ? uno::cells_read_in_engine(reader, book->model, cell_bound)
                               : uno::sheet_cells(book->model, cell_bound);
        });
    }

    KeptCells keep_cells(WorkbookHandle workbook, std::size_t cell_bound) override {
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        return engine_call(*instance, [&] {
            const auto& reader = instance->engine->reader();
            // Id 0 says that the cells travel in the result itself. With a reader they stay in the
            // engine and only their id comes back, with an empty list.
            if (!reader.is()) return KeptCells{0, cell_bound, uno::sheet_cells(book->model, cell_bound)};
            return KeptCells{uno::cells_kept_in_engine(reader, book->model, cell_bound), cell_bound, {}};
        });
    }

    CellReads reread_cells(WorkbookHandle workbook, KeptCells kept) override {
        // Follows the two forms keep_cells gives. A nonzero id is known only to the engine that
        // issued it, so the kept cells must come back with a workbook of the same instance.
        if (kept.id == 0) return reread_cells_here(workbook, std::move(kept));
        const auto found = get(workbook);
        Instance* const instance = found.first;
        Book* const book = found.second;
        return engine_call(*instance,
                           [&] { return uno::changes_in_engine(instance->engine->reader(), book->model, kept.id); });
    }

    // An unknown handle is ignored, so ending an instance twice does no harm.
    void kill_instance(InstanceHandle handle) override {
        const auto it = instances_.find(handle.id);
        if (it == instances_.end()) return;
        {
            const std::lock_guard lock(abort_mutex_);
            // Before the process is ended: once it is reaped the system may give its id to another
            // process, which a late abort_instance would then kill.
            engine_pids_.erase(handle.id);
        }
        finish(it->second);
        instances_.erase(it);
    }

    // Only the signal, from whatever thread: the call in progress on the
    // instance's own thread then fails, and kill_instance reaps the process
    // and removes what it left.
    void abort_instance(InstanceHandle handle) noexcept override {
        // Held until the signal is sent, so kill_instance cannot remove the id and reap the
        // process in between.
        const std::lock_guard lock(abort_mutex_);
        const auto it = engine_pids_.find(handle.id);
        if (it == engine_pids_.end()) return;
        uno::kill_engine_process(it->second);
    }

    // Answers false for an ended instance instead of throwing. It reads the instance table without
    // a lock, so unlike abort_instance it must not run while another thread starts or ends an
    // instance.
    bool instance_alive(InstanceHandle handle) noexcept override {
        const auto it = instances_.find(handle.id);
        return it != instances_.end() && it->second.engine->alive();
    }

private:
    Instance& get(InstanceHandle handle) {
        const auto it = instances_.find(handle.id);
        if (it == instances_.end()) throw ExcelError("表計算エンジンのインスタンスはもう終了しています。");
        return it->second;
    }

    // The pointers stay good while other books are opened or closed, since map entries do not
    // move; they end with this book's close or its instance's end.
    std::pair<Instance*, Book*> get(WorkbookHandle workbook) {
        Instance& instance = get(InstanceHandle{workbook.instance});
        const auto it = instance.books.find(workbook.id);
        if (it == instance.books.end()) throw ExcelError("このブックはもう閉じられています。");
        return {&instance, &it->second};
    }

    // What the engine holds of a target as it was opened, for a save that
    // writes only what the macros changed; 0 when the engine will not say.
    static std::uint64_t mark(Instance& instance, const Reference<css::lang::XComponent>& model) {
        try {
            return uno::workbook_marked_in_engine(instance.engine->reader(), model, uno::kPatchCellBound);
        } catch (const css::uno::RuntimeException&) {
            // Rethrown so that engine_call reports the death. With a live engine the failure only
            // costs the mark, and the workbook still opens.
            if (!instance.engine->alive()) throw;
            return 0;
        }
    }

    static void make_active(Instance& instance, std::uint32_t id) {
        // Removing first keeps each id in the list once: with 1, 2, 3 open, activating 1 gives 2,
        // 3, 1. An id not yet listed is simply added.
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
            // Steps throw these with their final message, which must not be wrapped in a second
            // one. Exceptions that are neither this nor UNO's pass through unchanged.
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
            // At the deadline a broken bridge counts as death even if the process still shows, as
            // no further call could get through. Otherwise the engine lives, so an ordinary UNO
            // error is reported about 300 ms late.
            if (std::chrono::steady_clock::now() > until) return bridge_gone;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Ends the engine at once; the lock files it kept for the workbooks it
    // had open (also where a macro saved them) would otherwise make them
    // look in use to the next run.
    static void finish(Instance& instance) {
        // Gathered before the books are dropped and the engine killed, as only a live engine can
        // say where a document is now. A book opened as /a/x.xlsx that a macro saved as /b/y.xlsx
        // adds both /a and /b.
        std::set<fs::path> folders;
        for (const auto& [id, book] : instance.books) {
            folders.insert(fs::path(book.path).parent_path());
            try {
                // A failure here is swallowed: the folder the book was opened from is already in
                // the set, and the other books and the kill must still get their turn.
                if (instance.engine->alive() && uno::is_open(book.model))
                    if (const auto now = uno::document_path(book.model); !now.empty())
                        folders.insert(fs::path(now).parent_path());
            } catch (const css::uno::Exception&) {
            }
        }
        instance.books.clear();
        const fs::path private_dir = instance.engine->private_dir();
        // Killed before the lock files are removed, so that the engine cannot write one again
        // afterwards.
        instance.engine->kill();
        uno::remove_lock_files(folders, private_dir);
    }

    UnoHostOptions options_;
    // Not covered by abort_mutex_, which is why abort_instance looks only at the process ids.
    std::map<std::uint32_t, Instance> instances_;
    // The engine processes of the instances, for abort_instance.
    std::mutex abort_mutex_;
    std::map<std::uint32_t, pid_t> engine_pids_;
    std::uint32_t next_instance_ = 1;
    // Counts over all instances and is not turned back on a close, so an old handle finds nothing
    // instead of a newer book, and a book id paired with the wrong instance is refused.
    std::uint32_t next_book_ = 1;
};

}  // namespace

std::unique_ptr<ExcelHost> make_uno_host() { return make_uno_host(UnoHostOptions{}); }

std::unique_ptr<ExcelHost> make_uno_host(const UnoHostOptions& options) { return std::make_unique<UnoHost>(options); }

}  // namespace orvalde
