/*
 * Drives probe_working_folder through a ScriptedHost, which records each engine call as text and
 * fails where a test tells it to. The WorkingFolder is set up first, since neither the probe nor
 * list_workbooks() is handed a folder. The tests then compare the returned lists, the recorded
 * calls and the two streams. Together they fix one rule: an instance that was started is ended,
 * whatever happens in between.
 */
#include "core/probe.hpp"

#include "core/workbooks.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/working_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace orvalde;
using orvalde::testing::ScriptedHost;
using orvalde::testing::WorkingFolder;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Calls = std::vector<std::string>;

TEST(Probe, OpensOnlyTheFirstWorkbookOfTheFolderInAHiddenInstance) {
    WorkingFolder folder{"b.xlsx", "notes.txt", "c.XLSX", "a.xls", "d.xlsm"};
    const std::vector<std::string> listed = list_workbooks();
    // An assertion that stops the test, because listed.front() below needs a non-empty list. The
    // first name is taken from the listing, so the test does not depend on its sort order.
    ASSERT_EQ(listed.size(), 3u);
    ScriptedHost host;
    host.sheets[listed.front()] = {"集計", "元データ", "Sheet3"};
    std::ostringstream out, err;

    const FolderProbe probe = probe_working_folder(host, out, err);

    EXPECT_EQ(probe.workbooks, listed);
    EXPECT_EQ(probe.sheet_names, (std::vector<std::string>{"集計", "元データ", "Sheet3"}));
    // The instance is hidden and its alerts are off before a workbook opens, and only the first of
    // the three is opened, for reading.
    EXPECT_EQ(host.calls, (Calls{"start_instance()", "set_visible(1,false)", "set_display_alerts(1,false)",
                                 "open_to_read(1," + listed.front() + ")", "list_sheet_names(" + listed.front() + ")",
                                 "close_workbook(" + listed.front() + ")", "kill_instance(1)"}));
    EXPECT_TRUE(host.live_instances().empty());
    EXPECT_EQ(out.str() + err.str(), "");
}

TEST(Probe, AFolderWithoutWorkbooksOpensNone) {
    // The second name contains .xlsx but does not end in it, so it does not count as a workbook.
    WorkingFolder folder{"notes.txt", "Book1.xlsx.bak"};
    ScriptedHost host;
    std::ostringstream out, err;

    const FolderProbe probe = probe_working_folder(host, out, err);

    EXPECT_TRUE(probe.workbooks.empty());
    EXPECT_TRUE(probe.sheet_names.empty());
    EXPECT_EQ(host.calls,
              (Calls{"start_instance()", "set_visible(1,false)", "set_display_alerts(1,false)", "kill_instance(1)"}));
}

TEST(Probe, AFailingStepEndsTheInstanceAndTheErrorTravelsOn) {
    for (const char* step :
         {"set_visible", "set_display_alerts", "open_to_read", "list_sheet_names", "close_workbook"}) {
        SCOPED_TRACE(step);
        WorkingFolder folder{"Book1.xlsx"};
        ScriptedHost host;
        // The 1 picks the first call of that step; the message carries the step's name, so an
        // error from another step would not match.
        host.fail_at(step, 1, std::string("失敗: ") + step);
        std::ostringstream out, err;
        EXPECT_THAT([&] { probe_working_folder(host, out, err); },
                    ThrowsMessage<ExcelError>(std::string("失敗: ") + step));
        // Holds even when close_workbook itself fails: the kill still follows it.
        EXPECT_EQ(host.calls.back(), "kill_instance(1)");
        EXPECT_TRUE(host.live_instances().empty());
        EXPECT_EQ(err.str(), "");
    }
}

TEST(Probe, AFailingEndOfTheInstanceIsReportedBesideTheFirstError) {
    WorkingFolder folder{"Book1.xlsx"};
    ScriptedHost host;
    host.fail_at("list_sheet_names", 1, "シートを読めません: Book1.xlsx");
    host.fail_at("kill_instance", 1, "終了できません");
    std::ostringstream out, err;
    EXPECT_THAT([&] { probe_working_folder(host, out, err); }, ThrowsMessage<ExcelError>(HasSubstr("Book1.xlsx")));
    // The later error goes to the stream because the exception already carries the first one.
    EXPECT_EQ(err.str(), "終了できません\n");

    // Without a failure before it, a failing end is the error itself.
    ScriptedHost ending;
    ending.fail_at("kill_instance", 1, "終了できません");
    std::ostringstream out2, err2;
    EXPECT_THAT([&] { probe_working_folder(ending, out2, err2); }, ThrowsMessage<ExcelError>("終了できません"));
    EXPECT_EQ(err2.str(), "");
}

TEST(Probe, AnEngineThatDoesNotStartLeavesNothingToEnd) {
    WorkingFolder folder{"Book1.xlsx"};
    ScriptedHost host;
    host.fail_at("start_instance", 1, "表計算ソフトを起動できません");
    std::ostringstream out, err;
    EXPECT_THAT([&] { probe_working_folder(host, out, err); },
                ThrowsMessage<ExcelError>("表計算ソフトを起動できません"));
    // No instance was handed out, so no kill_instance may follow.
    EXPECT_EQ(host.calls, Calls{"start_instance()"});
}
