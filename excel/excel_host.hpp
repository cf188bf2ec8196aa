// The one interface through which start-up and the run reach the spreadsheet
// application: Excel through COM on Windows, LibreOffice Calc through UNO on
// Linux, a scripted double in tests.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvalde {

// Handles are plain numbers that only the backend that issued them can
// interpret. A value of 0 is never issued.
struct InstanceHandle {
    std::uint32_t id = 0;
    friend auto operator<=>(const InstanceHandle&, const InstanceHandle&) = default;
};

struct WorkbookHandle {
    std::uint32_t instance = 0;  // the instance the workbook is open in
    std::uint32_t id = 0;
    friend auto operator<=>(const WorkbookHandle&, const WorkbookHandle&) = default;
};

// A cell that holds something: its value as shown without formatting (a
// number in the shortest form that reads back the same, "TRUE"/"FALSE", an
// error as "#DIV/0!") and, for a formula, the formula ("=A1*2").
struct CellContent {
    std::uint32_t row = 0;  // from 0
    std::uint32_t column = 0;
    std::string value;
    bool is_number = false;
    std::string formula;   // "" for a constant
    bool is_date = false;  // a number shown as a date or a time (its cell's format)
    friend bool operator==(const CellContent&, const CellContent&) = default;
};

// The cells of a sheet's used area that hold something, by row then column.
struct SheetCells {
    std::string name;
    // The used area was larger than the bound the read was given: no cells.
    bool too_big = false;
    std::vector<CellContent> cells;
    friend bool operator==(const SheetCells&, const SheetCells&) = default;
};

// A read of a workbook's cells kept for reread_cells: by the engine itself
// where it can hold one (then `cells` is empty and `id` names it), else here.
struct KeptCells {
    std::uint64_t id = 0;
    std::size_t bound = 0;
    std::vector<SheetCells> cells;
};

// Two reads of one workbook. A cell that is the same in both, on a sheet of
// the same name in both, may be left out of both.
struct CellReads {
    std::vector<SheetCells> before;
    std::vector<SheetCells> after;
};

// A file a run is about to work on: how messages name it, and its path.
struct NamedFile {
    std::string name;
    std::string path;
};

// Every failure of an operation. what() is a complete message for the user
// (in Japanese, naming the file, sheet or macro concerned), UTF-8.
class ExcelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// All paths and names are UTF-8. All calls are synchronous. An instance is
// used from one thread at a time; only abort_instance may come from another.
//
// Every operation is pure, so that a host that wraps another one (see
// forwarding_host.hpp) cannot leave one out unseen.
//
// A handle names what it was issued for only while that is open: a call on
// a workbook that was closed, or on an instance or its workbooks once the
// instance ended, throws an ExcelError that names no internal number.
class ExcelHost {
public:
    virtual ~ExcelHost() = default;

    // What the engine would refuse about these files as they are on disk (the
    // macros of one blocked), asked before a run starts an instance: a
    // complete message naming each such file, or "" when nothing stands in the
    // way.
    virtual std::string refused_before_run(const std::vector<NamedFile>& files) const = 0;

    // A new instance of its own, never shared with the user or another call.
    virtual InstanceHandle start_instance() = 0;
    virtual void set_visible(InstanceHandle instance, bool visible) = 0;
    virtual void set_display_alerts(InstanceHandle instance, bool on) = 0;

    // Opens the file in that instance; a relative path counts from the
    // working folder. The opened workbook becomes the active workbook.
    virtual WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) = 0;
    // Opens the file in that instance only to read it (its sheets, its
    // cells): read-only, its own macros disabled, without the checks of a
    // workbook that is to be saved, and without taking it from a user who has
    // it open. It does not become the active workbook and is never saved.
    virtual WorkbookHandle open_to_read(InstanceHandle instance, const std::string& path) = 0;
    // Opens the macro book in that instance, for its macros: read-only with
    // its macros allowed where the engine tells the two kinds apart.
    virtual WorkbookHandle open_macro_book(InstanceHandle instance, const std::string& path) = 0;
    // The macro book that open_macro_book opened from that path in that
    // instance, the same handle each time. It opens nothing: a book not
    // opened so there (not at all, only by open_workbook, or in another
    // instance) is an ExcelError that names it.
    virtual WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) = 0;

    virtual std::vector<std::string> list_sheet_names(WorkbookHandle workbook) = 0;
    // Makes the sheet named exactly `name` the active sheet.
    virtual void select_sheet(WorkbookHandle workbook, const std::string& name) = 0;
    // The macros of the macro book a run may name, as "Module.Name" (a name
    // found twice, in two libraries, as "Library.Module.Name"), in the book's
    // order; empty where it has none the host can read. Where the engine
    // refuses them (Excel without trust of access to the VBA project), an
    // ExcelError that says so and what the user can do.
    virtual std::vector<std::string> list_macros(WorkbookHandle macro_book) = 0;
    // Runs the macro `name` found in the macro book, without arguments, on the
    // active workbook and sheet; returns when it ends, throws when it fails.
    virtual void run_macro(WorkbookHandle macro_book, const std::string& name) = 0;
    // Whether the workbook may differ from its file: false only when nothing
    // of it changed since it was opened and its file was not written
    // meanwhile, so that a save would write what the file holds. A host that
    // cannot tell says true.
    virtual bool workbook_changed(WorkbookHandle workbook) = 0;
    // Saves in place: same path, same format.
    virtual void save_workbook(WorkbookHandle workbook) = 0;
    virtual void close_workbook(WorkbookHandle workbook) = 0;

    // Every sheet of the workbook in its order, with what its used area
    // holds, read a whole range at a time. The sheets' areas count against
    // `cell_bound` in order: a sheet whose area would take the cells read
    // beyond it comes back too_big.
    virtual std::vector<SheetCells> read_cells(WorkbookHandle workbook, std::size_t cell_bound) = 0;

    // A read as read_cells makes it, kept until reread_cells compares it with
    // the cells as they are then; while the workbook is open. An engine that
    // can keep it and compare in its own process spares handing every cell
    // over twice; one that cannot keeps it here (keep_cells_here).
    virtual KeptCells keep_cells(WorkbookHandle workbook, std::size_t cell_bound) = 0;
    virtual CellReads reread_cells(WorkbookHandle workbook, KeptCells kept) = 0;

    // Ends the instance at once with whatever it has open, without saving or
    // asking. Must leave no process behind.
    virtual void kill_instance(InstanceHandle instance) = 0;

    // Ends the instance's process at once, without cleaning up after it.
    // Safe to call from any thread, also while another thread is inside a
    // call on that instance, which then fails. kill_instance must still be
    // called afterwards, from the thread that uses the instance. Does nothing
    // for an instance that is unknown or already ended.
    virtual void abort_instance(InstanceHandle instance) noexcept = 0;

    // False once the instance's process has ended on its own (or by an
    // abort); from the thread that uses the instance. An engine that cannot
    // tell says true.
    virtual bool instance_alive(InstanceHandle instance) noexcept = 0;

    // How a save treats the workbook's file: true when the engine writes a
    // new file and puts it in the old one's place (a hard link to the old
    // file then keeps the original bytes), false when it may write into the
    // file itself. An engine that cannot tell gives the safe answer: false.
    virtual bool save_replaces_file() const noexcept = 0;

protected:
    // keep_cells and reread_cells for an engine that cannot keep a read.
    KeptCells keep_cells_here(WorkbookHandle workbook, std::size_t cell_bound) {
        return {0, cell_bound, read_cells(workbook, cell_bound)};
    }
    CellReads reread_cells_here(WorkbookHandle workbook, KeptCells kept) {
        auto after = read_cells(workbook, kept.bound);
        return {std::move(kept.cells), std::move(after)};
    }
};

}  // namespace orvalde
