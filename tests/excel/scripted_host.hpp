// A test double for ExcelHost: records every call in order and can be told to
// fail at any operation. Workbooks are only names here; nothing touches disk.
#pragma once

#include "excel/excel_host.hpp"

#include <map>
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

    // Sheets per workbook path; a path not listed has Sheet1 and Sheet2.
    std::map<std::string, std::vector<std::string>> sheets;
    // Macros the macro book has; empty means every name exists.
    std::set<std::string> macros;

    // Makes the `occurrence`-th call (1-based) of `operation` throw an
    // ExcelError with `message` (a default one names the operation).
    void fail_at(const std::string& operation, int occurrence = 1, std::string message = {});

    // Instances started and not yet ended.
    std::set<std::uint32_t> live_instances() const { return live_; }
    // Paths of the workbooks open now, in any instance.
    std::vector<std::string> open_paths() const;
    std::vector<std::string> saved;   // paths, in save order
    std::vector<std::string> closed;  // paths, in close order

    InstanceHandle start_instance() override;
    void set_visible(InstanceHandle instance, bool visible) override;
    void set_display_alerts(InstanceHandle instance, bool on) override;
    WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) override;
    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override;
    void select_sheet(WorkbookHandle workbook, const std::string& name) override;
    void run_macro(WorkbookHandle macro_book, const std::string& name) override;
    void save_workbook(WorkbookHandle workbook) override;
    void close_workbook(WorkbookHandle workbook) override;
    void kill_instance(InstanceHandle instance) override;

private:
    struct Book {
        std::uint32_t instance;
        std::string path;
    };
    void record(const std::string& operation, const std::string& arguments);
    const Book& book(WorkbookHandle workbook, const char* operation) const;

    std::map<std::string, int> counts_;
    std::map<std::string, std::pair<int, std::string>> failures_;
    std::set<std::uint32_t> live_;
    std::map<std::uint32_t, Book> books_;  // open workbooks by id
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

}  // namespace orvalde::testing
