// The COM backend's host: its instances (com_instances.cpp) and the
// workbooks open in them (com_host.cpp).
#pragma once

#include "excel/com/com_calls.hpp"
#include "excel/com/com_host.hpp"
#include "excel/com/excel_process.hpp"
#include "excel/com/mark_of_the_web.hpp"
#include "excel/com/message_filter.hpp"
#include "excel/com/workbook_open.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace orvalde::com {

class ComHost final : public ExcelHost {
public:
    explicit ComHost(const ComHostOptions& options);
    ~ComHost() override;

    std::string refused_before_run(const std::vector<NamedFile>& files) const override {
        return internet_files_message(files);
    }

    InstanceHandle start_instance() override;
    void set_visible(InstanceHandle instance, bool visible) override;
    void set_display_alerts(InstanceHandle instance, bool on) override;
    WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle open_to_read(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle open_macro_book(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) override;
    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override;
    void select_sheet(WorkbookHandle workbook, const std::string& name) override;
    // From the VBA project, where Excel gives it (see vba_macros.hpp).
    std::vector<std::string> list_macros(WorkbookHandle macro_book) override;
    void run_macro(WorkbookHandle macro_book, const std::string& name) override;
    // Excel cannot tell: every workbook is saved.
    bool workbook_changed(WorkbookHandle /*workbook*/) override { return true; }
    void save_workbook(WorkbookHandle workbook) override;
    void close_workbook(WorkbookHandle workbook) override;
    std::vector<SheetCells> read_cells(WorkbookHandle workbook, std::size_t cell_bound) override;
    KeptCells keep_cells(WorkbookHandle workbook, std::size_t cell_bound) override {
        return keep_cells_here(workbook, cell_bound);
    }
    CellReads reread_cells(WorkbookHandle workbook, KeptCells kept) override {
        return reread_cells_here(workbook, std::move(kept));
    }
    void kill_instance(InstanceHandle instance) override;
    void abort_instance(InstanceHandle instance) noexcept override;
    bool instance_alive(InstanceHandle instance) noexcept override;
    // Excel is documented to save into a temporary file, delete the original
    // and rename the temporary file.
    bool save_replaces_file() const noexcept override { return true; }

private:
    struct Instance {
        Ptr<IDispatch> app;
        DWORD pid = 0;
        HWND main_window = nullptr;
        HANDLE process = nullptr;         // held from start to end, so the id cannot be reused
        std::uint32_t active_target = 0;  // the target the macros run on, 0 for none
        bool visibility_chosen = false;   // by set_visible, or shown before a dialog could come
        bool aborted = false;             // under processes_
    };
    struct Book {
        std::uint32_t instance = 0;
        Ptr<IDispatch> object;  // what Open returned; never looked up again
        std::wstring path;      // as we opened it
        OpenAs role = OpenAs::target;
        bool read_only = false;
        std::wstring reserved_by;
    };

    Instance& instance_of(InstanceHandle handle);
    Book& book_of(WorkbookHandle handle);
    WorkbookHandle add_book(std::uint32_t instance, const std::wstring& path, OpenAs role, com::OpenedBook opened);
    // Ends the process of an instance whose start failed half-way.
    void discard(Instance& instance, const std::wstring& program, const std::set<DWORD>& before);
    void release_quietly(Ptr<IDispatch>& object);
    void close(Instance& instance, Book& book, const std::string& what);
    // Makes the instance visible before a call that could show a dialog,
    // unless its visibility was chosen; a started instance waits hidden.
    void show_before_dialogs(Instance& instance);
    WorkbookHandle reopen_as_macro_book(Instance& instance, std::uint32_t id, Book& book);
    void forget_book(Instance& instance, std::uint32_t id);

    ComHostOptions options_;
    com::Caller caller_;
    std::wstring prog_id_;
    bool com_initialized_ = false;
    com::BusyRetryFilter* filter_ = nullptr;
    IMessageFilter* previous_filter_ = nullptr;
    bool filter_registered_ = false;
    com::ProcessJob job_;
    std::mutex processes_;  // instances_ is changed, and read by abort_instance, under it
    std::map<std::uint32_t, Instance> instances_;
    std::map<std::uint32_t, Book> books_;
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

}  // namespace orvalde::com
