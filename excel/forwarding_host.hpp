// An ExcelHost that passes every call on to another one: a host that changes
// a few calls (the spare engine's hand-over, test doubles, benchmarks)
// derives from it and overrides only those.
#pragma once

#include "excel/excel_host.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace orvalde {

class ForwardingHost : public ExcelHost {
public:
    // Passes on to `inner`, which outlives this host.
    explicit ForwardingHost(ExcelHost& inner) : inner_(inner) {}
    // Passes on to `inner`, which this host owns.
    explicit ForwardingHost(std::unique_ptr<ExcelHost> inner) : owned_(std::move(inner)), inner_(*owned_) {}
    ForwardingHost(const ForwardingHost&) = delete;
    ForwardingHost& operator=(const ForwardingHost&) = delete;

    std::string refused_before_run(const std::vector<NamedFile>& files) const override {
        return inner_.refused_before_run(files);
    }
    InstanceHandle start_instance() override { return inner_.start_instance(); }
    void set_visible(InstanceHandle i, bool visible) override { inner_.set_visible(i, visible); }
    void set_display_alerts(InstanceHandle i, bool on) override { inner_.set_display_alerts(i, on); }
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        return inner_.open_workbook(i, path);
    }
    WorkbookHandle open_to_read(InstanceHandle i, const std::string& path) override {
        return inner_.open_to_read(i, path);
    }
    WorkbookHandle open_macro_book(InstanceHandle i, const std::string& path) override {
        return inner_.open_macro_book(i, path);
    }
    WorkbookHandle macro_book(InstanceHandle i, const std::string& path) override { return inner_.macro_book(i, path); }
    std::vector<std::string> list_sheet_names(WorkbookHandle w) override { return inner_.list_sheet_names(w); }
    void select_sheet(WorkbookHandle w, const std::string& name) override { inner_.select_sheet(w, name); }
    std::vector<std::string> list_macros(WorkbookHandle w) override { return inner_.list_macros(w); }
    void run_macro(WorkbookHandle w, const std::string& name) override { inner_.run_macro(w, name); }
    bool workbook_changed(WorkbookHandle w) override { return inner_.workbook_changed(w); }
    void save_workbook(WorkbookHandle w) override { inner_.save_workbook(w); }
    void close_workbook(WorkbookHandle w) override { inner_.close_workbook(w); }
    std::vector<SheetCells> read_cells(WorkbookHandle w, std::size_t bound) override {
        return inner_.read_cells(w, bound);
    }
    KeptCells keep_cells(WorkbookHandle w, std::size_t bound) override { return inner_.keep_cells(w, bound); }
    CellReads reread_cells(WorkbookHandle w, KeptCells kept) override {
        return inner_.reread_cells(w, std::move(kept));
    }
    void kill_instance(InstanceHandle i) override { inner_.kill_instance(i); }
    void abort_instance(InstanceHandle i) noexcept override { inner_.abort_instance(i); }
    bool instance_alive(InstanceHandle i) noexcept override { return inner_.instance_alive(i); }
    bool save_replaces_file() const noexcept override { return inner_.save_replaces_file(); }

private:
    std::unique_ptr<ExcelHost> owned_;  // before inner_, which may refer to it

protected:
    ExcelHost& inner_;
};

// Every operation of ExcelHost is pure: one this class left out would make
// it abstract.
static_assert(!std::is_abstract_v<ForwardingHost>, "ForwardingHost must pass on every operation of ExcelHost");

}  // namespace orvalde
