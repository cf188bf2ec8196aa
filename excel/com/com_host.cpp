/*
 * Opens, runs, reads, saves and closes workbooks in Excel instances over COM. An open stores the
 * object Excel returned in books_ and hands back a handle; later calls find the book through
 * book_of, which throws once the book or its instance is gone. Each book keeps its role, and a
 * target that is opened or selected becomes its instance's active_target, which run_macro checks
 * before it starts a macro. Opening, running and saving first go through show_before_dialogs, as
 * Excel may put up a dialog.
 */
#include "excel/com/com_host_impl.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/com/macro_run.hpp"
#include "excel/com/sheet_cells.hpp"
#include "excel/com/sheets.hpp"
#include "excel/com/vba_macros.hpp"

namespace orvalde::com {

ComHost::Book& ComHost::book_of(WorkbookHandle handle) {
    const auto it = books_.find(handle.id);
    // Book ids are counted across all instances, so the id alone finds the entry; the second test
    // refuses a handle that names another instance.
    if (it == books_.end() || it->second.instance != handle.instance)
        throw ExcelError("このブックはもう閉じられています");
    instance_of(InstanceHandle{handle.instance});
    return it->second;
}

WorkbookHandle ComHost::add_book(std::uint32_t instance, const std::wstring& path, OpenAs role,
                                 com::OpenedBook opened) {
    // Ids count upwards and are not given back, so a closed book's handle does not reach a later
    // book.
    const std::uint32_t id = next_book_++;
    books_.emplace(
        id, Book{instance, std::move(opened.object), path, role, opened.read_only, std::move(opened.reserved_by)});
    return WorkbookHandle{instance, id};
}

WorkbookHandle ComHost::open_workbook(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring full = absolute_path(path);
    show_before_dialogs(instance);
    const WorkbookHandle book =
        add_book(handle.id, full, OpenAs::target, com::open_book(caller_, instance.app.get(), full, OpenAs::target));
    // Set only after the open succeeded; a failed one throws above and leaves the earlier target
    // in place.
    instance.active_target = book.id;
    return book;
}

WorkbookHandle ComHost::open_to_read(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring full = absolute_path(path);
    show_before_dialogs(instance);
    return add_book(handle.id, full, OpenAs::reading,
                    com::open_book(caller_, instance.app.get(), full, OpenAs::reading));
}

WorkbookHandle ComHost::open_macro_book(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring wanted = absolute_path(path);
    // Excel keeps one workbook of a name: the one open is taken, or opened
    // again as the macro book.
    for (auto& [id, book] : books_) {
        if (book.instance != handle.id || !same_file(book.path, wanted)) continue;
        if (book.role == OpenAs::macro_book) return WorkbookHandle{handle.id, id};
        // Returns at once: a failed reopening erases this entry from books_, and the loop could
        // not go on from it.
        return reopen_as_macro_book(instance, id, book);
    }
    show_before_dialogs(instance);
    return add_book(handle.id, wanted, OpenAs::macro_book,
                    com::open_book(caller_, instance.app.get(), wanted, OpenAs::macro_book));
}

// The object Open returned is the macro book for as long as it is open.
WorkbookHandle ComHost::macro_book(InstanceHandle handle, const std::string& path) {
    instance_of(handle);
    const std::wstring wanted = absolute_path(path);
    for (const auto& [id, book] : books_)
        if (book.instance == handle.id && book.role == OpenAs::macro_book && same_file(book.path, wanted))
            return WorkbookHandle{handle.id, id};
    throw ExcelError("マクロブック" + named(wanted) + "が開かれていません");
}

WorkbookHandle ComHost::reopen_as_macro_book(Instance& instance, std::uint32_t id, Book& book) {
    // Opened as a workbook: its macros are off and it is writable. It is
    // opened again as the macro book, and the target the macros are to run
    // on is made the active workbook again.
    com::OpenedBook opened;
    try {
        show_before_dialogs(instance);
        close(instance, book, "マクロブック" + named(book.path) + "を開き直せませんでした");
        opened = com::open_book(caller_, instance.app.get(), book.path, OpenAs::macro_book);
    } catch (const ExcelError&) {
        // The entry goes, and `book` with it, so nothing may use `book` after this line.
        forget_book(instance, id);  // closed, or half so: never used again
        throw;
    }
    book.object = std::move(opened.object);
    // The entry keeps its id, so handles given out before the reopening now reach the macro book.
    book.role = OpenAs::macro_book;
    book.read_only = opened.read_only;
    // A macro book is not its own target. If book 1 was opened as a target and then book 2,
    // active_target is 2, and reopening 1 activates 2 again; had 1 been the last, active_target
    // becomes 0 and nothing is activated.
    if (instance.active_target == id) instance.active_target = 0;
    if (instance.active_target != 0) {
        const Book& target = books_.at(instance.active_target);
        caller_.call(target.object.get(), L"Activate", DISPATCH_METHOD, {}, nullptr,
                     "ブック" + named(target.path) + "をアクティブにできませんでした");
    }
    return WorkbookHandle{book.instance, id};
}

void ComHost::forget_book(Instance& instance, std::uint32_t id) {
    books_.erase(id);
    // Without this, books_.at(active_target) in run_macro would throw std::out_of_range for a book
    // that is gone.
    if (instance.active_target == id) instance.active_target = 0;
}

std::vector<std::string> ComHost::list_sheet_names(WorkbookHandle handle) {
    const Book& book = book_of(handle);
    return com::sheet_names(caller_, book.object.get(), book.path);
}

std::vector<std::string> ComHost::list_macros(WorkbookHandle handle) {
    const Book& book = book_of(handle);
    return com::vba_macros(caller_, book.object.get(), book.path);
}

void ComHost::select_sheet(WorkbookHandle handle, const std::string& name) {
    Book& book = book_of(handle);
    caller_.call(book.object.get(), L"Activate", DISPATCH_METHOD, {}, nullptr,
                 "シート「" + name + "」をブック" + named(book.path) + "で選択できませんでした");
    // Recorded once Excel has activated the book, so a sheet that then cannot be selected still
    // leaves active_target on the activated book. Books of other roles do not change it.
    if (book.role == OpenAs::target) instance_of(InstanceHandle{handle.instance}).active_target = handle.id;
    com::activate_sheet(caller_, book.object.get(), book.path, name);
}

void ComHost::run_macro(WorkbookHandle handle, const std::string& name) {
    Book& book = book_of(handle);
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    const Book* target = instance.active_target ? &books_.at(instance.active_target) : nullptr;
    // A target that Excel opened read-only cannot be saved: stop before its
    // first macro.
    if (target && target->read_only) throw ExcelError(com::read_only_message(target->path, target->reserved_by));
    show_before_dialogs(instance);
    const std::wstring book_name =
        caller_.get_text(book.object.get(), L"Name",
                         "マクロ「" + name + "」を実行できませんでした（マクロブック" + named(book.path) + "）");
    // abort_instance takes only the processes_ lock and ends the process, so it can be called
    // while this thread waits inside the macro call. The instance stays in instances_ until
    // kill_instance removes it.
    const com::MacroWatch watch{instance.pid, instance.main_window, options_.dialog_grace,
                                [this, handle] { abort_instance(InstanceHandle{handle.instance}); }};
    com::run_macro(caller_, instance.app.get(), book_name, name, book.path, target ? target->path : std::wstring(),
                   watch);
}

void ComHost::save_workbook(WorkbookHandle handle) {
    Book& book = book_of(handle);
    if (book.read_only) throw ExcelError(com::read_only_message(book.path, book.reserved_by));
    const std::string what = "ブック" + named(book.path) + "を保存できませんでした";
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    show_before_dialogs(instance);
    com::with_events_off(caller_, instance.app.get(), what, [&] {
        if (com::has_xls_extension(book.path)) {
            // Otherwise saving in the old format may stop at a compatibility dialog.
            caller_.put(book.object.get(), L"CheckCompatibility", Variant::boolean(false), what);
        }
        caller_.call(book.object.get(), L"Save", DISPATCH_METHOD, {}, nullptr, what);
    });
}

void ComHost::close(Instance& instance, Book& book, const std::string& what) {
    com::with_events_off(caller_, instance.app.get(), what, [&] {
        // A named variable, because arguments are passed by pointer and must outlive the call.
        // False discards unsaved changes without asking.
        Variant save_changes = Variant::boolean(false);
        caller_.call(book.object.get(), L"Close", DISPATCH_METHOD, {&save_changes}, nullptr, what);
    });
    book.object.reset();
}

void ComHost::close_workbook(WorkbookHandle handle) {
    Book& book = book_of(handle);
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    close(instance, book, "ブック" + named(book.path) + "を閉じられませんでした");
    // Reached only after a successful close: on failure the exception skips this, and the handle
    // still finds the book for another try.
    forget_book(instance, handle.id);
}

std::vector<SheetCells> ComHost::read_cells(WorkbookHandle handle, std::size_t cell_bound) {
    Book& book = book_of(handle);
    return com::read_sheet_cells(caller_, book.object.get(), book.path, cell_bound);
}

}  // namespace orvalde::com

namespace orvalde {

// With the default options a busy call is retried for up to 60 seconds, and a macro's dialog may
// wait 5 seconds.
std::unique_ptr<ExcelHost> make_com_host() { return make_com_host(ComHostOptions{}); }

std::unique_ptr<ExcelHost> make_com_host(const ComHostOptions& options) {
    return std::make_unique<com::ComHost>(options);
}

}  // namespace orvalde
