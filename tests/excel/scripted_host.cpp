/*
 * Plays a spreadsheet host in memory. Each override passes through record(), which logs and counts
 * the call and throws if fail_at() planned a failure for it. Live instances and open workbooks are
 * kept by id, and book() turns a handle into its entry or throws. The state changes only after
 * record() returns, so a scripted failure leaves instances and workbooks as they were.
 */
#include "tests/excel/scripted_host.hpp"

#include <algorithm>

namespace orvalde::testing {

void ScriptedHost::fail_at(const std::string& operation, int occurrence, std::string message) {
    if (message.empty()) message = "scripted failure of " + operation;
    // One plan per operation: a second call replaces the first. Occurrences count from the host's
    // creation, not from this call.
    failures_[operation] = {occurrence, std::move(message)};
}

void ScriptedHost::record(const std::string& operation, const std::string& arguments) {
    calls.push_back(operation + "(" + arguments + ")");
    int n = ++counts_[operation];
    auto f = failures_.find(operation);
    // Only the exact count fails: with occurrence 2 the first save passes, the second throws and
    // the third passes again.
    if (f != failures_.end() && f->second.first == n) throw ExcelError(f->second.second);
}

std::vector<std::string> ScriptedHost::arguments_of(const std::string& operation) const {
    // The bracket keeps one operation from matching another that merely starts with its name. For
    // "run_macro(M)" it is 10 of 12 characters, so one remains once the closing bracket is cut.
    const std::string opening = operation + "(";
    std::vector<std::string> out;
    for (const auto& call : calls)
        if (call.starts_with(opening)) out.push_back(call.substr(opening.size(), call.size() - opening.size() - 1));
    return out;
}

// Callers look the handle up before they record, so a call on a closed workbook throws without
// being logged or counted.
const ScriptedHost::Book& ScriptedHost::book(WorkbookHandle workbook, const char* operation) const {
    auto it = books_.find(workbook.id);
    if (it == books_.end() || it->second.instance != workbook.instance)
        throw ExcelError(std::string(operation) + ": no such open workbook");
    if (!live_.count(workbook.instance)) throw ExcelError(std::string(operation) + ": instance ended");
    return it->second;
}

std::vector<std::string> ScriptedHost::open_paths() const {
    std::vector<std::string> out;
    for (const auto& [id, b] : books_) out.push_back(b.path);
    return out;
}

InstanceHandle ScriptedHost::start_instance() {
    record("start_instance", "");
    live_.insert(next_instance_);
    return InstanceHandle{next_instance_++};
}

void ScriptedHost::set_visible(InstanceHandle instance, bool visible) {
    record("set_visible", std::to_string(instance.id) + "," + (visible ? "true" : "false"));
}

void ScriptedHost::set_display_alerts(InstanceHandle instance, bool on) {
    record("set_display_alerts", std::to_string(instance.id) + "," + (on ? "true" : "false"));
}

WorkbookHandle ScriptedHost::open_workbook(InstanceHandle instance, const std::string& path) {
    record("open_workbook", std::to_string(instance.id) + "," + path);
    if (!live_.count(instance.id)) throw ExcelError("open_workbook: instance ended");
    books_[next_book_] = Book{instance.id, path};
    // Ids only count up, so a handle to a closed workbook does not find a later one.
    return WorkbookHandle{instance.id, next_book_++};
}

WorkbookHandle ScriptedHost::macro_book(InstanceHandle instance, const std::string& path) {
    record("macro_book", std::to_string(instance.id) + "," + path);
    for (const auto& [id, b] : books_)
        if (b.instance == instance.id && b.path == path) return WorkbookHandle{instance.id, id};
    throw ExcelError("macro_book: " + path + " is not open");
}

std::vector<std::string> ScriptedHost::list_sheet_names(WorkbookHandle workbook) {
    const std::string path = book(workbook, "list_sheet_names").path;
    record("list_sheet_names", path);
    auto it = sheets.find(path);
    return it != sheets.end() ? it->second : std::vector<std::string>{"Sheet1", "Sheet2"};
}

void ScriptedHost::select_sheet(WorkbookHandle workbook, const std::string& name) {
    const std::string path = book(workbook, "select_sheet").path;
    record("select_sheet", path + "," + name);
    auto it = sheets.find(path);
    const std::vector<std::string> names =
        it != sheets.end() ? it->second : std::vector<std::string>{"Sheet1", "Sheet2"};
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw ExcelError("シート「" + name + "」がありません: " + path);
}

void ScriptedHost::run_macro(WorkbookHandle macro_book, const std::string& name) {
    book(macro_book, "run_macro");
    record("run_macro", name);
    if (!macros.empty() && !macros.count(name)) throw ExcelError("マクロ「" + name + "」が見つかりません");
}

void ScriptedHost::save_workbook(WorkbookHandle workbook) {
    const std::string path = book(workbook, "save_workbook").path;
    record("save_workbook", path);
    saved.push_back(path);
}

void ScriptedHost::close_workbook(WorkbookHandle workbook) {
    // A copy, because the erase below destroys the entry that holds the path.
    const std::string path = book(workbook, "close_workbook").path;
    record("close_workbook", path);
    books_.erase(workbook.id);
    closed.push_back(path);
}

void ScriptedHost::kill_instance(InstanceHandle instance) {
    record("kill_instance", std::to_string(instance.id));
    live_.erase(instance.id);
    // Workbooks end with their instance but are not added to `closed`, which lists only those
    // closed by close_workbook().
    std::erase_if(books_, [&](const auto& kv) { return kv.second.instance == instance.id; });
}

}  // namespace orvalde::testing
