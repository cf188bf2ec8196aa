#include "excel/uno/book_save.hpp"

#include "excel/uno/engine_save.hpp"
#include "excel/uno/patch_save.hpp"
#include "excel/uno/save_journal.hpp"
#include "excel/uno/save_way.hpp"
#include "excel/uno/workbook_files.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>

namespace orvalde::uno {

namespace {

// `asked`: a save asked for all the same, which is made (see SaveSituation).
SaveWay way_of(const Book& book, bool asked) {
    const bool changed = asked || changed_since_open(book.model, book.path, book.at_open);
    const bool marked = book.mark != 0;
    return save_way({changed, marked, marked && stamp_of(book.path) == book.at_open});
}

// The cells the macros changed written into the file; false when the
// engine's save must do it (the reason on the trace).
bool save_cells(Instance& instance, Book& book, std::uint64_t marked) {
    check_savable(book.path, book.model, book.locked_by);
    // Its new file is written beside it: the journal says where, for a run cut short.
    note_save(instance.engine->private_dir(), std::filesystem::path(book.path).parent_path());
    std::string why_not;
    try {
        if (save_by_patch(instance.engine->reader(), book.model, book.path, marked, instance.engine->private_dir(),
                          why_not))
            return true;
    } catch (const css::uno::RuntimeException&) {
        if (!instance.engine->alive()) throw;
    } catch (const css::uno::Exception& e) {
        // The mark went with a reload of the workbook: the engine saves it.
        why_not = engine_failure_text(e);
    }
    if (std::getenv("ORVALDE_SAVE_TRACE")) std::cerr << "engine save: " << why_not << std::endl;
    return false;
}

}  // namespace

bool book_changed(const Book& book) { return way_of(book, false) != SaveWay::nothing; }

void save_book(Instance& instance, Book& book) {
    const SaveWay way = way_of(book, true);
    // The mark serves one save: the engine's own save makes it stale.
    const std::uint64_t marked = std::exchange(book.mark, 0);
    if (way == SaveWay::patch && save_cells(instance, book, marked)) return;
    save_workbook_file(*instance.engine, *instance.handler, book.path, book.model, book.locked_by, book.vba_project,
                       book.guard.get());
}

}  // namespace orvalde::uno
