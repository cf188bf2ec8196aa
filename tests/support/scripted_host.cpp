/*
 * Plays a spreadsheet engine in memory, so that a run can be driven through scripted failures and
 * stalls. Most operations take the lock and pass through record, which logs and counts the call,
 * throws a scripted error, or parks the call until release or abort_instance; only after that does
 * the operation change its state. Instances move from live_ to aborted_ and are forgotten by
 * kill_instance, while books_ ties each open handle to its instance. The test thread scripts and
 * watches through the same mutex and condition variable that the run's thread uses.
 */
#include "tests/support/scripted_host.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

namespace orvalde::testing {

namespace {

const char* const kAborted = "表計算エンジンが強制終了されました";

}  // namespace

// Occurrences are matched against counts_, which runs from construction or the last reset, not
// from this call. After one save, fail_at("save_workbook", 2) hits the next one, while occurrence
// 1 can no longer match.
void ScriptedHost::fail_at(const std::string& operation, int occurrence, std::string message) {
    const Lock lock(mutex_);
    if (message.empty()) message = "scripted failure of " + operation;
    failures_[operation][occurrence] = std::move(message);
}

// Only one hold is pending at a time; a second call replaces the first. Clearing released_ keeps
// an earlier release() from letting the new hold straight through.
void ScriptedHost::hold_at(const std::string& operation, int occurrence) {
    const Lock lock(mutex_);
    hold_ = {operation, occurrence};
    holding_ = released_ = false;
}

bool ScriptedHost::wait_until_held(std::chrono::milliseconds timeout) {
    Lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return holding_; });
}

void ScriptedHost::release() {
    const Lock lock(mutex_);
    released_ = true;
    // notify_all, because changed_ serves both directions: a held call and a test in
    // wait_until_held may be waiting on it for different conditions.
    changed_.notify_all();
}

// Call this with no call held: it clears the flags without waking a waiter. Ids start again at 1,
// so a handle kept from before could match a new instance or workbook.
void ScriptedHost::reset() {
    const Lock lock(mutex_);
    calls.clear();
    sheets.clear();
    contents.clear();
    macro_edits.clear();
    cell_reads.clear();
    last_opened_.clear();
    macros.clear();
    saved.clear();
    closed.clear();
    counts_.clear();
    failures_.clear();
    hold_.reset();
    holding_ = released_ = false;
    live_.clear();
    aborted_.clear();
    books_.clear();
    next_instance_ = next_book_ = 1;
}

// Needs the caller's lock, which the wait below gives up so that other threads can release or
// abort. Whatever the caller read from shared state before this call may have changed when it
// returns.
void ScriptedHost::record(Lock& lock, const std::string& operation, const std::string& arguments,
                          std::uint32_t instance, bool in_calls) {
    if (in_calls) calls.push_back(operation + "(" + arguments + ")");
    int n = ++counts_[operation];
    // The call is already logged and counted when this throws, so a retry gets the next number:
    // with occurrence 1 scripted to fail, the second call succeeds. A failure wins over a hold on
    // the same occurrence.
    if (const auto f = failures_.find(operation); f != failures_.end())
        if (const auto at = f->second.find(n); at != f->second.end()) throw ExcelError(at->second);
    if (hold_ && hold_->first == operation && hold_->second == n) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || aborted_.count(instance) > 0; });
        holding_ = false;
        // A hold is used up once it has let its call go.
        hold_.reset();
    }
    // Applies to calls that were never held as well. Instance ids start at 1, so callers that pass
    // 0 are never stopped here.
    if (aborted_.count(instance)) throw ExcelError(kAborted);
}

// kill_instance removes the id from both sets, so an ended instance gives the first message and an
// aborted one that is still live gives the second.
void ScriptedHost::check_alive(std::uint32_t instance, const char* operation) const {
    if (!live_.count(instance)) throw ExcelError(std::string(operation) + ": instance ended");
    if (aborted_.count(instance)) throw ExcelError(kAborted);
}

std::vector<std::string> ScriptedHost::arguments_of(const std::string& operation) const {
    const Lock lock(mutex_);
    const std::string opening = operation + "(";
    std::vector<std::string> out;
    // The opening includes the parenthesis, so an operation whose name merely begins the same does
    // not match. For "open_workbook(1,/books/a.xlsx)" the length is 30 - 14 - 1 = 15, which drops
    // the closing parenthesis and leaves "1,/books/a.xlsx".
    for (const auto& call : calls)
        if (call.starts_with(opening)) out.push_back(call.substr(opening.size(), call.size() - opening.size() - 1));
    return out;
}

// Resolves a handle under the caller's lock. The operations call it before record, so a stale
// handle throws without being logged or advancing the count that fail_at and hold_at use.
const ScriptedHost::Book& ScriptedHost::book(WorkbookHandle workbook, const char* operation) const {
    auto it = books_.find(workbook.id);
    if (it == books_.end() || it->second.instance != workbook.instance)
        throw ExcelError(std::string(operation) + ": no such open workbook");
    check_alive(workbook.instance, operation);
    return it->second;
}

std::set<std::uint32_t> ScriptedHost::live_instances() const {
    const Lock lock(mutex_);
    return live_;
}

std::vector<std::string> ScriptedHost::open_paths() const {
    const Lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, b] : books_) out.push_back(b.path);
    return out;
}

InstanceHandle ScriptedHost::start_instance() {
    Lock lock(mutex_);
    // Recorded before an id is taken, so a scripted failure leaves no live instance and uses up no
    // number.
    record(lock, "start_instance", "", 0);
    live_.insert(next_instance_);
    return InstanceHandle{next_instance_++};
}

void ScriptedHost::set_visible(InstanceHandle instance, bool visible) {
    Lock lock(mutex_);
    record(lock, "set_visible", std::to_string(instance.id) + "," + (visible ? "true" : "false"), instance.id);
}

void ScriptedHost::set_display_alerts(InstanceHandle instance, bool on) {
    Lock lock(mutex_);
    record(lock, "set_display_alerts", std::to_string(instance.id) + "," + (on ? "true" : "false"), instance.id);
}

WorkbookHandle ScriptedHost::open(InstanceHandle instance, const std::string& path, bool macro_book) {
    Lock lock(mutex_);
    record(lock, "open_workbook", std::to_string(instance.id) + "," + path, instance.id);
    // record stops only aborted instances; this also refuses one that was never started or has
    // been killed.
    check_alive(instance.id, "open_workbook");
    books_[next_book_] = Book{.instance = instance.id, .path = path, .macro_book = macro_book};
    last_opened_[instance.id] = path;
    return WorkbookHandle{instance.id, next_book_++};
}

WorkbookHandle ScriptedHost::open_workbook(InstanceHandle instance, const std::string& path) {
    return open(instance, path, false);
}

WorkbookHandle ScriptedHost::open_macro_book(InstanceHandle instance, const std::string& path) {
    return open(instance, path, true);
}

WorkbookHandle ScriptedHost::open_to_read(InstanceHandle instance, const std::string& path) {
    Lock lock(mutex_);
    record(lock, "open_to_read", std::to_string(instance.id) + "," + path, instance.id);
    check_alive(instance.id, "open_to_read");
    // last_opened_ is left alone, so a workbook opened to read does not become the target of macro
    // edits.
    books_[next_book_] = Book{instance.id, path, true};
    return WorkbookHandle{instance.id, next_book_++};
}

WorkbookHandle ScriptedHost::macro_book(InstanceHandle instance, const std::string& path) {
    Lock lock(mutex_);
    record(lock, "macro_book", std::to_string(instance.id) + "," + path, instance.id);
    check_alive(instance.id, "macro_book");
    for (const auto& [id, b] : books_)
        if (b.instance == instance.id && b.macro_book && b.path == path) return WorkbookHandle{instance.id, id};
    throw ExcelError("マクロブック「" + path + "」が開かれていません。");
}

std::vector<std::string> ScriptedHost::list_sheet_names(WorkbookHandle workbook) {
    Lock lock(mutex_);
    // Copied rather than referenced, since a held record gives up the lock and kill_instance could
    // erase the entry meanwhile.
    const std::string path = book(workbook, "list_sheet_names").path;
    record(lock, "list_sheet_names", path, workbook.instance);
    auto it = sheets.find(path_key ? path_key(path) : path);
    return it != sheets.end() ? it->second : std::vector<std::string>{"Sheet1", "Sheet2"};
}

void ScriptedHost::select_sheet(WorkbookHandle workbook, const std::string& name) {
    Lock lock(mutex_);
    const std::string path = book(workbook, "select_sheet").path;
    record(lock, "select_sheet", path + "," + name, workbook.instance);
    auto it = sheets.find(path_key ? path_key(path) : path);
    const std::vector<std::string> names =
        it != sheets.end() ? it->second : std::vector<std::string>{"Sheet1", "Sheet2"};
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw ExcelError("シート「" + name + "」がありません: " + path);
}

void ScriptedHost::run_macro(WorkbookHandle macro_book, const std::string& name) {
    Lock lock(mutex_);
    book(macro_book, "run_macro");
    record(lock, "run_macro", name, macro_book.instance);
    if (!macros.empty() && !macros.count(name)) throw ExcelError("マクロ「" + name + "」が見つかりません");
    const auto edit = macro_edits.find(name);
    const auto target = last_opened_.find(macro_book.instance);
    // The edit runs with the mutex held, so it must work only on the cells it is given; calling
    // back into a locking operation of the host would deadlock. A macro with no edit is just
    // recorded.
    if (edit != macro_edits.end() && target != last_opened_.end()) edit->second(contents_of(target->second));
}

std::vector<std::string> ScriptedHost::list_macros(WorkbookHandle macro_book) {
    Lock lock(mutex_);
    const std::string path = book(macro_book, "list_macros").path;
    record(lock, "list_macros", path, macro_book.instance);
    return {macros.begin(), macros.end()};
}

// Creates the entry on first use and returns a reference into the map, so macro edits persist for
// later reads. From then on, changes to `sheets` no longer affect this path's contents.
std::vector<SheetCells>& ScriptedHost::contents_of(const std::string& full_path) {
    const std::string path = path_key ? path_key(full_path) : full_path;
    auto it = contents.find(path);
    if (it != contents.end()) return it->second;
    auto listed = sheets.find(path);
    std::vector<SheetCells> empty;
    for (const auto& name : listed != sheets.end() ? listed->second : std::vector<std::string>{"Sheet1", "Sheet2"})
        empty.push_back({name, false, {}});
    return contents.emplace(path, std::move(empty)).first->second;
}

std::vector<SheetCells> ScriptedHost::read_cells(WorkbookHandle workbook, std::size_t cell_bound) {
    Lock lock(mutex_);
    const std::string path = book(workbook, "read_cells").path;
    // Passing false keeps the read out of `calls`, yet it is still counted, so it can be failed or
    // held.
    record(lock, "read_cells", path, workbook.instance, false);
    cell_reads.push_back(path);
    std::vector<SheetCells> out = contents_of(path);
    std::size_t read = 0;
    for (auto& sheet : out) {
        // The bound is shared by the whole workbook, and `read` never exceeds it, so the
        // subtraction cannot wrap. With a bound of 10 and sheets of 6, 5 and 4 cells, the first is
        // kept, the second is marked too big and costs nothing, and the third still fits. Clearing
        // touches only the copy.
        if (sheet.cells.size() > cell_bound - read) {
            sheet.too_big = true;
            sheet.cells.clear();
        }
        read += sheet.cells.size();
    }
    return out;
}

bool ScriptedHost::workbook_changed(WorkbookHandle /*workbook*/) { return true; }

KeptCells ScriptedHost::keep_cells(WorkbookHandle workbook, std::size_t cell_bound) {
    return keep_cells_here(workbook, cell_bound);
}

CellReads ScriptedHost::reread_cells(WorkbookHandle workbook, KeptCells kept) {
    return reread_cells_here(workbook, std::move(kept));
}

void ScriptedHost::save_workbook(WorkbookHandle workbook) {
    Lock lock(mutex_);
    const Book& saving = book(workbook, "save_workbook");
    const std::string path = saving.path;
    record(lock, "save_workbook", path, workbook.instance);
    // Checked after record, so a refused save appears in `calls` but not in `saved`.
    if (saving.read_only) throw ExcelError("ブック「" + path + "」は読むためだけに開かれていて保存できません。");
    saved.push_back(path);
    if (write_on_save) std::ofstream(path, std::ios::binary | std::ios::app) << " saved";
}

void ScriptedHost::close_workbook(WorkbookHandle workbook) {
    Lock lock(mutex_);
    const std::string path = book(workbook, "close_workbook").path;
    record(lock, "close_workbook", path, workbook.instance);
    // Erased only once record has returned, so a scripted failure leaves the workbook open.
    books_.erase(workbook.id);
    closed.push_back(path);
}

void ScriptedHost::kill_instance(InstanceHandle instance) {
    Lock lock(mutex_);
    // Passes 0 instead of the instance so that an aborted one can still be ended; with its own id,
    // record would throw. A held kill therefore goes on only through release().
    record(lock, "kill_instance", std::to_string(instance.id), 0);
    live_.erase(instance.id);
    aborted_.erase(instance.id);
    // Workbooks that go down with their instance are not added to `closed`.
    std::erase_if(books_, [&](const auto& kv) { return kv.second.instance == instance.id; });
}

// Bypasses record, which can throw and would block on a hold, so it cannot be scripted to fail.
// Only a live instance is marked; its workbooks stay in books_ until kill_instance.
void ScriptedHost::abort_instance(InstanceHandle instance) noexcept {
    const Lock lock(mutex_);
    calls.push_back("abort_instance(" + std::to_string(instance.id) + ")");
    if (live_.count(instance.id)) aborted_.insert(instance.id);
    changed_.notify_all();
}

bool ScriptedHost::instance_alive(InstanceHandle instance) noexcept {
    const Lock lock(mutex_);
    return live_.count(instance.id) > 0 && aborted_.count(instance.id) == 0;
}

std::string ScriptedHost::refused_before_run(const std::vector<NamedFile>& /*files*/) const { return {}; }

bool ScriptedHost::save_replaces_file() const noexcept { return false; }

}  // namespace orvalde::testing
