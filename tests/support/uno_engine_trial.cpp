/*
 * Puts workbooks one after another through a single engine instance and measures wall time, save
 * time and processor time for each. The constructor writes the macro book to disk, and start()
 * opens it in a new instance. run() then finds the book by its path in whatever instance is
 * current. A workbook's failure ends up in the Result instead of being thrown, and the instance is
 * replaced when it has died or cannot close the workbook. Processor time is the difference between
 * two sums over the process tree, read from /proc before and after.
 */
#include "tests/support/uno_engine_trial.hpp"

#include "tests/support/uno_fixtures.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace orvalde::testing {

// no_formula matters only together with writes; without writes the macro is Touch. All three
// macros go into the book, and macro_ names the one run() calls. EndRow counts from zero: a used
// area ending in row 10 has EndRow 9, so r is 11, which is row 12, and row 11 stays blank. The
// formula adds 1 to r because addresses count from one, giving =A12*2. An r above 65530 goes back
// to the first row, which keeps it within the 65536 rows of an .xls sheet.
EngineTrial::EngineTrial(ExcelHost& host, const std::filesystem::path& folder, bool writes, bool no_formula)
    : host_(host),
      macro_book_((folder / "trial-macros.ods").string()),
      macro_(!writes      ? "Touch"
             : no_formula ? "AppendValues"
                          : "Append") {
    // Touch reads the active sheet and changes nothing; Append writes below its used area.
    make_macro_book(macro_book_, {{"Trial",
                                   "Sub Touch\n"
                                   "    Dim name As String\n"
                                   "    name = StarDesktop.CurrentComponent.CurrentController.ActiveSheet.Name\n"
                                   "End Sub\n"
                                   "Sub Append\n"
                                   "    Dim sheet As Object, cursor As Object, r As Long\n"
                                   "    sheet = StarDesktop.CurrentComponent.CurrentController.ActiveSheet\n"
                                   "    cursor = sheet.createCursor()\n"
                                   "    cursor.gotoEndOfUsedArea(False)\n"
                                   "    r = cursor.RangeAddress.EndRow + 2\n"
                                   "    If r > 65530 Then r = 0\n"
                                   "    sheet.getCellByPosition(0, r).Value = 42.5\n"
                                   "    sheet.getCellByPosition(1, r).String = \"追記\"\n"
                                   "    sheet.getCellByPosition(2, r).Formula = \"=A\" & (r + 1) & \"*2\"\n"
                                   "End Sub\n"
                                   "Sub AppendValues\n"
                                   "    Dim sheet As Object, cursor As Object, r As Long\n"
                                   "    sheet = StarDesktop.CurrentComponent.CurrentController.ActiveSheet\n"
                                   "    cursor = sheet.createCursor()\n"
                                   "    cursor.gotoEndOfUsedArea(False)\n"
                                   "    r = cursor.RangeAddress.EndRow + 2\n"
                                   "    If r > 65530 Then r = 0\n"
                                   "    sheet.getCellByPosition(0, r).Value = 42.5\n"
                                   "    sheet.getCellByPosition(1, r).String = \"追記\"\n"
                                   "End Sub\n"}});
    // Comes last because the instance opens the macro book from disk.
    start();
}

// Ends the current instance, which may be a later one than the constructor started. The macro book
// file is not removed here.
EngineTrial::~EngineTrial() { host_.kill_instance(instance_); }

// Takes one snapshot of /proc, collects this process and its descendants from it, and adds up
// their ticks. A process that is no longer in /proc does not count.
double EngineTrial::cpu_seconds_of_family() {
    // /proc/<pid>/stat: the parent is field 4, user and system time fields 14 and 15.
    std::map<pid_t, std::pair<pid_t, long long>> processes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(in, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // last one marks its end. Two characters further on, past the blank, comes the state,
        // field 3.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long parent = 0, skip = 0, user = 0, system = 0;
        fields >> state >> parent;
        // Fields 5 to 13 are passed over, so the next two read are 14 and 15.
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> user >> system;
        processes[static_cast<pid_t>(std::stoll(name))] = {static_cast<pid_t>(parent), user + system};
    }
    std::set<pid_t> family = {::getpid()};
    // The map is ordered by pid, and a child can have a lower pid than its parent, so passes
    // repeat until one adds nothing. With own pid 100, child 300 and grandchild 200, the first
    // pass adds 300, the second 200, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, facts] : processes)
            if (family.contains(facts.first) && family.insert(pid).second) grew = true;
    }
    long long ticks = 0;
    for (const pid_t pid : family)
        if (const auto p = processes.find(pid); p != processes.end()) ticks += p->second.second;
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Overwrites instance_, so a previous instance must be killed before this call.
void EngineTrial::start() {
    instance_ = host_.start_instance();
    host_.open_macro_book(instance_, macro_book_);
}

EngineTrial::Result EngineTrial::run(const std::filesystem::path& workbook) {
    const auto began = std::chrono::steady_clock::now();
    const double cpu_began = cpu_seconds_of_family();
    Result result;
    // Declared outside the try so that the handler can tell whether there is a workbook to close.
    std::optional<WorkbookHandle> target;
    try {
        target = host_.open_workbook(instance_, workbook.string());
        host_.select_sheet(*target, host_.list_sheet_names(*target).at(0));
        // The macro book is looked up on each run, since its handle would not outlast a replaced
        // instance.
        host_.run_macro(host_.macro_book(instance_, macro_book_), macro_);
        // Asked before the save, so that the answer tells what the macro did and not what saving
        // did.
        result.unchanged = !host_.workbook_changed(*target);
        const auto saving = std::chrono::steady_clock::now();
        try {
            host_.save_workbook(*target);
        } catch (const std::exception&) {
            // A failed save keeps its time too; the outer handler then does the rest. After a
            // failure before the save, save_seconds stays 0.
            result.save_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
            throw;
        }
        result.save_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
        host_.close_workbook(*target);
        result.ok = true;
    } catch (const std::exception& e) {
        result.message = e.what();
        try {
            // Thrown to reach the restart below, the same way a failed close does. The message of
            // the first failure is already kept.
            if (!host_.instance_alive(instance_)) throw ExcelError("the engine is gone");
            if (target) host_.close_workbook(*target);
        } catch (const std::exception&) {
            // A fresh engine for the next workbook.
            host_.kill_instance(instance_);
            start();
        }
    }
    // Taken after the handler, so for a failed workbook both figures include closing it and any
    // restart.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    result.cpu_seconds = cpu_seconds_of_family() - cpu_began;
    return result;
}

}  // namespace orvalde::testing
