// A test double for ExcelHost: records every call in order and can be told to
// fail at any operation, or to hold a call until the test lets it go or the
// instance is aborted. Workbooks are only names here; nothing touches disk.
//
// Calls may come from a run's thread while the test's thread looks on: every
// operation takes the host's lock. Read the public lists while the run is held
// (after wait_until_held) or after it has ended.
#pragma once

#include "excel/excel_host.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvalde::testing {

class ScriptedHost : public ExcelHost {
public:
    // Every call, in order, as "operation(arguments)"; workbooks appear as
    // their path, instances as their number. A failing call is recorded too.
    std::vector<std::string> calls;
    // The arguments of every call of `operation`, in order: "1,/books/a.xlsx"
    // for open_workbook(1,/books/a.xlsx).
    std::vector<std::string> arguments_of(const std::string& operation) const;

    // How a path is looked up in sheets and contents; unset: as it is.
    std::function<std::string(const std::string&)> path_key;
    // Sheets per workbook path; a path not listed has Sheet1 and Sheet2.
    std::map<std::string, std::vector<std::string>> sheets;
    // Macros the macro book has; empty means every name exists. list_macros
    // gives them in their sorted order.
    std::set<std::string> macros;

    // What read_cells gives per workbook path; a path not listed has its
    // sheets (above) and no cells. A sheet's area is its number of cells.
    std::map<std::string, std::vector<SheetCells>> contents;
    // What a macro does, by name, to the contents of the workbook opened
    // last in its instance.
    std::map<std::string, std::function<void(std::vector<SheetCells>&)>> macro_edits;
    // The paths read_cells read, in order. It changes nothing, so `calls`
    // leaves it out; fail_at and hold_at apply to it all the same.
    std::vector<std::string> cell_reads;

    // Makes the `occurrence`-th call (1-based) of `operation` throw an
    // ExcelError with `message` (a default one names the operation). Several
    // occurrences of one operation may be made to fail.
    void fail_at(const std::string& operation, int occurrence = 1, std::string message = {});

    // Makes the `occurrence`-th call of `operation` wait, once recorded, until
    // release() or until its instance is aborted; then it fails as a call on a
    // dead engine does. Without release() it is a step that never ends.
    void hold_at(const std::string& operation, int occurrence = 1);
    // Waits until a held call is waiting; false after `timeout`.
    bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Lets the held call go on as usual.
    void release();

    // Back to a fresh host: nothing recorded, nothing scripted, no instance.
    void reset();

    // Instances started and not yet ended by kill_instance.
    std::set<std::uint32_t> live_instances() const;
    // Paths of the workbooks open now, in any instance.
    std::vector<std::string> open_paths() const;
    std::vector<std::string> saved;  // paths, in save order
    // A save appends " saved" to the workbook's file, as a real save changes it.
    bool write_on_save = false;
    std::vector<std::string> closed;  // paths, in close order

    InstanceHandle start_instance() override;
    void set_visible(InstanceHandle instance, bool visible) override;
    void set_display_alerts(InstanceHandle instance, bool on) override;
    WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) override;
    // Recorded as open_to_read(n,path); a save of that workbook fails.
    WorkbookHandle open_to_read(InstanceHandle instance, const std::string& path) override;
    // Recorded as open_workbook(n,path), as a program that opens it as any
    // workbook would be; only a book opened so is found by macro_book.
    WorkbookHandle open_macro_book(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) override;
    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override;
    void select_sheet(WorkbookHandle workbook, const std::string& name) override;
    void run_macro(WorkbookHandle macro_book, const std::string& name) override;
    std::vector<std::string> list_macros(WorkbookHandle macro_book) override;
    // True: the double cannot tell; not recorded.
    bool workbook_changed(WorkbookHandle workbook) override;
    void save_workbook(WorkbookHandle workbook) override;
    void close_workbook(WorkbookHandle workbook) override;
    std::vector<SheetCells> read_cells(WorkbookHandle workbook, std::size_t cell_bound) override;
    // Kept here, as two reads.
    KeptCells keep_cells(WorkbookHandle workbook, std::size_t cell_bound) override;
    CellReads reread_cells(WorkbookHandle workbook, KeptCells kept) override;
    void kill_instance(InstanceHandle instance) override;
    // Recorded as abort_instance(n); the instance's calls fail from then on.
    void abort_instance(InstanceHandle instance) noexcept override;
    // False for an instance ended or aborted (abort_instance also stands for
    // an engine that died on its own); not recorded.
    bool instance_alive(InstanceHandle instance) noexcept override;
    // Nothing refused; saves write into the file.
    std::string refused_before_run(const std::vector<NamedFile>& files) const override;
    bool save_replaces_file() const noexcept override;

private:
    struct Book {
        std::uint32_t instance;
        std::string path;
        bool read_only = false;
        bool macro_book = false;  // opened by open_macro_book
    };
    using Lock = std::unique_lock<std::mutex>;
    // Records the call on `instance`, then fails or holds it as scripted.
    void record(Lock& lock, const std::string& operation, const std::string& arguments, std::uint32_t instance,
                bool in_calls = true);
    std::vector<SheetCells>& contents_of(const std::string& path);
    void check_alive(std::uint32_t instance, const char* operation) const;
    const Book& book(WorkbookHandle workbook, const char* operation) const;
    WorkbookHandle open(InstanceHandle instance, const std::string& path, bool macro_book);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::map<int, std::string>> failures_;  // message by occurrence
    std::optional<std::pair<std::string, int>> hold_;
    bool holding_ = false;
    bool released_ = false;
    std::set<std::uint32_t> live_;
    std::set<std::uint32_t> aborted_;
    std::map<std::uint32_t, Book> books_;               // open workbooks by id
    std::map<std::uint32_t, std::string> last_opened_;  // path by instance
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

}  // namespace orvalde::testing
