// The backups that make a run undoable: keeping originals, the manifest,
// the restore and the space bound, on files in a temporary folder.
#include "core/backup_store.hpp"
#include "core/change_report.hpp"
#include "core/run_error.hpp"
#include "core/folder_lock.hpp"
#include "core/restore.hpp"
#include "core/trial_run.hpp"
#include "core/run.hpp"
#include "core/run_backup.hpp"
#include "core/undo_command.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace orvalde;
#ifndef _WIN32
using orvalde::testing::in_small_tmpfs;
#endif
using orvalde::testing::TempDir;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

namespace {

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ from workbook to workbook and from run to run.
std::string content(const std::string& tag, std::size_t size = 64) {
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(tag)));
    std::string bytes = tag + ":";
    while (bytes.size() < size) bytes += static_cast<char>(random() & 0xFF);
    return bytes;
}

FileFacts facts_of(const std::string& bytes) {
    TempDir dir;
    write_bytes(dir / "f", bytes);
    std::error_code error;
    return file_facts(dir / "f", error).value();
}

// The two ways an engine's save may treat the file.
void save_replacing(const fs::path& p, const std::string& bytes) {
    write_bytes(p.parent_path() / "save.tmp", bytes);
    fs::rename(p.parent_path() / "save.tmp", p);
}
void save_in_place(const fs::path& p, const std::string& bytes) { write_bytes(p, bytes); }

struct Folders {
    TempDir dir{"orvalde-backups"};
    fs::path settings = dir / "settings";
    fs::path work = dir / "work";

    fs::path in_work(const std::string& name) const { return work / path_from_utf8(name); }
    std::vector<RunFolder> runs() const { return list_runs(settings); }

    // A whole run that saves `names` (the originals are written first) with
    // new content tagged by `run`, the way the engine saves.
    void run(const std::vector<std::string>& names, const std::string& run_tag, std::size_t size = 64) {
        for (const auto& name : names) write_bytes(in_work(name), content(name + "-original-" + run_tag, size));
        RunBackup backup(settings, work, EngineSave::replaces_file);
        for (const auto& name : names) {
            backup.keep_original(name);
            save_replacing(in_work(name), content(name + "-saved-" + run_tag, size));
            backup.record_saved(name);
        }
        backup.finish();
    }
};

std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(path_to_utf8(e.path().lexically_relative(folder).generic_u8string()));
    std::sort(files.begin(), files.end());
    return files;
}

// The scripted engine, with saves that write the workbook's file the way an
// engine does: a new file renamed over the old one.
class SavingHost : public orvalde::ForwardingHost {
public:
    explicit SavingHost(ExcelHost& inner) : ForwardingHost(inner) {}
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        const WorkbookHandle book = inner_.open_workbook(i, path);
        paths_[book.id] = path_from_utf8(path);
        return book;
    }
    void save_workbook(WorkbookHandle w) override {
        inner_.save_workbook(w);
        save_replacing(paths_.at(w.id), content(path_to_utf8(paths_.at(w.id).filename()) + "-saved"));
    }

private:
    std::map<std::uint32_t, fs::path> paths_;
};

struct RunHarness {
    Folders f;
    orvalde::testing::ScriptedHost scripted;
    SavingHost host{scripted};
    RunControl control;
    RunOptions options;
    std::ostringstream out, err;

    RunHarness() {
        options.log_folder = f.settings / "logs";
        options.backups.settings_folder = f.settings;
    }
    // Workbooks with their original bytes.
    void make(const std::vector<std::string>& names, std::size_t size = 64) const {
        for (const auto& name : names) write_bytes(f.in_work(name), content(name, size));
    }
    RunSummary run(const std::vector<std::string>& run_list) {
        RunRequest request{
            {"Module1.Mark", "", ""},
            "",
            run_list,
            f.work,
            {[] { return std::optional<std::string>("/books/PERSONAL.ods"); }, [](const MacroNames&) {}}};
        return controlled_run(request, host, control, options, out, err);
    }
};

}  // namespace

TEST(BackupManifest, FormatsAndParsesBackAnyName) {
    Manifest manifest{"C:\\作業\\フォルダー", true, {}};
    for (const std::string name :
         {"見積.xlsx", "sub/同名.xls", "tab\tname.xlsm", "line\nbreak.xlsx", "back\\slash.xls"})
        manifest.entries.push_back({name, EntryState::saved, {12, 0xFEDCBA9876543210ull}, FileFacts{0, 1}});
    manifest.entries.push_back({"kept.xlsx", EntryState::kept, {1, 2}, std::nullopt});
    manifest.entries.push_back({"c.xlsx", EntryState::changed, {3, 4}, FileFacts{5, 6}});
    manifest.entries.push_back({"r.xlsx", EntryState::restored, {7, 8}, FileFacts{9, 10}});

    const auto parsed = parse_manifest(format_manifest(manifest));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->working_folder, manifest.working_folder);
    EXPECT_TRUE(parsed->undone);
    ASSERT_EQ(parsed->entries.size(), manifest.entries.size());
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        SCOPED_TRACE(manifest.entries[i].workbook);
        EXPECT_EQ(parsed->entries[i].workbook, manifest.entries[i].workbook);
        EXPECT_EQ(parsed->entries[i].state, manifest.entries[i].state);
        EXPECT_EQ(parsed->entries[i].original, manifest.entries[i].original);
        EXPECT_EQ(parsed->entries[i].saved, manifest.entries[i].saved);
    }
    // One record per line, whatever the names hold.
    const std::string text = format_manifest(manifest);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + static_cast<long>(manifest.entries.size()));

    for (const std::string broken :
         {"", "orvalde-backups\t2\nworking_folder\t/w\nundone\tno\n", "orvalde-backups\t1\nundone\tno\n",
          "orvalde-backups\t1\nworking_folder\t/w\nundone\tno\nworkbook\tsaved\t1\tzz\t-\t-\ta\n"})
        EXPECT_FALSE(parse_manifest(broken)) << broken;
}

// A run appends a line per event; a workbook's last line is its state, in the
// place of its first. A line cut short at the end (a crash mid-append) is
// ignored; a bad line before the end still rejects the manifest.
TEST(BackupManifest, ReadsTheLastLineOfEachWorkbookAndIgnoresATornEnd) {
    const std::string head = "orvalde-backups\t1\nworking_folder\t/w\nundone\tno\n";
    const std::string a_kept = "workbook\tkept\t1\t00000000000000aa\t-\t-\ta.xlsx\n";
    const std::string b_kept = "workbook\tkept\t2\t00000000000000bb\t-\t-\tb.xlsx\n";
    const std::string a_saved = "workbook\tsaved\t1\t00000000000000aa\t3\t00000000000000cc\ta.xlsx\n";
    const std::string torn = "workbook\tsaved\t2\t00000000000000bb\t4\t00";
    struct Case {
        std::string text;
        std::vector<std::string> states;  // "<workbook>=<state>", in order; empty: rejected
    };
    for (const Case& c : {
             Case{head + a_kept + b_kept + a_saved, {"a.xlsx=saved", "b.xlsx=kept"}},
             Case{head + a_kept + b_kept + a_saved + torn, {"a.xlsx=saved", "b.xlsx=kept"}},
             Case{head + a_kept + "workbook\tsav", {"a.xlsx=kept"}},
             Case{head + a_kept + "workbook\tsav\n" + b_kept, {}},
             Case{head + a_kept + torn + "\n" + b_kept, {}},
         }) {
        SCOPED_TRACE(c.text);
        const auto manifest = parse_manifest(c.text);
        if (c.states.empty()) {
            EXPECT_FALSE(manifest);
            continue;
        }
        ASSERT_TRUE(manifest);
        std::vector<std::string> states;
        for (const auto& e : manifest->entries)
            states.push_back(e.workbook + "=" + (e.state == EntryState::saved ? "saved" : "kept"));
        EXPECT_EQ(states, c.states);
        if (states.front() == "a.xlsx=saved") {
            EXPECT_EQ(manifest->entries.front().saved, (FileFacts{3, 0xcc}));
        }
    }
}

// A run stopped by a failure: the two saved workbooks keep their originals,
// the one whose macro failed keeps nothing, the one whose save failed after
// writing keeps its original, the one never reached keeps nothing.
// Same-named workbooks in different folders do not collide.
TEST(RunBackup, KeepsTheOriginalsOfTheWorkbooksChangedOnly) {
    struct Case {
        EngineSave engine_save;
        void (*save)(const fs::path&, const std::string&);
        bool linked;  // the backup is the workbook's file, between keeping and saving
    };
    for (const Case& c : {Case{EngineSave::replaces_file, save_replacing, true},
                          Case{EngineSave::rewrites_in_place, save_in_place, false}}) {
        SCOPED_TRACE(c.linked);
        Folders f;
        const std::vector<std::string> names = {"見積.xlsx", "sub/見積.xlsx", "b.xls", "c.xlsm", "d.xlsx"};
        for (const auto& name : names) write_bytes(f.in_work(name), content(name));

        fs::path folder;
        {
            RunBackup backup(f.settings, f.work, c.engine_save);
            folder = backup.folder();
            EXPECT_EQ(folder.parent_path(), f.settings / "backups");
            for (const std::string name : {"見積.xlsx", "sub/見積.xlsx"}) {
                backup.keep_original(name);
                EXPECT_EQ(fs::equivalent(f.in_work(name), folder / path_from_utf8(name)), c.linked);
                c.save(f.in_work(name), content(name + "-saved"));
                backup.record_saved(name);
            }
            backup.keep_original("b.xls");  // its macro fails: never saved
            backup.keep_original("c.xlsm");
            c.save(f.in_work("c.xlsm"), "cut short");  // and the save fails
            backup.finish();
        }

        EXPECT_THAT(files_under(folder), ElementsAre("c.xlsm", "manifest.tsv", "sub/見積.xlsx", "見積.xlsx"));
        for (const std::string name : {"見積.xlsx", "sub/見積.xlsx", "c.xlsm"})
            EXPECT_EQ(bytes_of(folder / path_from_utf8(name)), content(name)) << name;
        const auto manifest = read_manifest(folder);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->working_folder, path_to_utf8(fs::absolute(f.work)));
        EXPECT_FALSE(manifest->undone);
        ASSERT_EQ(manifest->entries.size(), 3u);
        for (const auto& entry : manifest->entries) {
            SCOPED_TRACE(entry.workbook);
            EXPECT_EQ(entry.state, EntryState::saved);
            EXPECT_EQ(entry.original, facts_of(content(entry.workbook)));
            EXPECT_EQ(entry.saved,
                      facts_of(entry.workbook == "c.xlsm" ? "cut short" : content(entry.workbook + "-saved")));
        }
        EXPECT_EQ(bytes_of(f.in_work("b.xls")), content("b.xls"));
    }
}

// Not saved, or saved with the bytes it had: nothing to undo, nothing kept.
TEST(RunBackup, RunThatChangesNothingLeavesNoFolder) {
    Folders f;
    write_bytes(f.in_work("a.xlsx"), "a");
    write_bytes(f.in_work("b.xlsx"), "b");
    RunBackup backup(f.settings, f.work, EngineSave::rewrites_in_place);
    backup.keep_original("a.xlsx");
    backup.keep_original("b.xlsx");
    save_in_place(f.in_work("b.xlsx"), "b");
    backup.record_saved("b.xlsx");
    backup.finish();
    EXPECT_FALSE(fs::exists(backup.folder()));
    EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), "a");
}

// The engine said its save replaces the file, but it wrote into the linked
// original: the backup is not the original, and the run must not go on.
TEST(RunBackup, SaveIntoTheLinkedOriginalStopsTheRun) {
    Folders f;
    write_bytes(f.in_work("a.xlsx"), "original");
    RunBackup backup(f.settings, f.work, EngineSave::replaces_file);
    backup.keep_original("a.xlsx");
    save_in_place(f.in_work("a.xlsx"), "saved");
    EXPECT_THAT([&] { backup.record_saved("a.xlsx"); },
                ThrowsMessage<BackupError>(
                    AllOf(HasSubstr("ブック「a.xlsx」"), HasSubstr(path_to_utf8(backup.folder())), HasSubstr("中止"))));
    EXPECT_FALSE(fs::exists(backup.folder() / "a.xlsx"));
}

TEST(Restore, PutsBackUnchangedWorkbooksAndListsTheOnesChangedSince) {
    Folders f;
    EXPECT_FALSE(undoable_run(f.settings, f.work));
    EXPECT_FALSE(restore_last_run(f.settings, f.work));

    const std::vector<std::string> names = {"a.xlsx", "sub/a.xlsx", "b.xls", "c.xlsm"};
    f.run(names, "1", 300'000);
    const fs::path folder = f.runs().back().path;
    // A later run that fails before its first save does not hide this one.
    {
        RunBackup failed(f.settings, f.work, EngineSave::replaces_file);
        failed.keep_original("a.xlsx");
    }
    write_bytes(f.in_work("b.xls"), "changed by the user");

    const auto undoable = undoable_run(f.settings, f.work);
    ASSERT_TRUE(undoable);
    EXPECT_EQ(undoable->folder, folder);
    EXPECT_EQ(undoable->working_folder, path_to_utf8(fs::absolute(f.work)));
    EXPECT_EQ(undoable->workbooks, 4u);

    const auto result = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->folder, folder);
    EXPECT_EQ(result->restored, 3u);
    EXPECT_THAT(result->changed_since, ElementsAre("b.xls"));
    EXPECT_THAT(result->failed, ElementsAre());
    for (const std::string name : {"a.xlsx", "sub/a.xlsx", "c.xlsm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bytes_of(f.in_work(name)), content(name + "-original-1", 300'000));
    }
    EXPECT_EQ(bytes_of(f.in_work("b.xls")), "changed by the user");
    EXPECT_EQ(bytes_of(folder / "b.xls"), content("b.xls-original-1", 300'000));
    EXPECT_THAT(files_under(f.work), ElementsAre("a.xlsx", "b.xls", "c.xlsm", "sub/a.xlsx"));
    const auto manifest = read_manifest(folder);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->undone);

    // Twice does nothing, even to a workbook that is again as the run saved it.
    write_bytes(f.in_work("a.xlsx"), content("a.xlsx-saved-1", 300'000));
    EXPECT_FALSE(undoable_run(f.settings, f.work));
    EXPECT_FALSE(restore_last_run(f.settings, f.work));
    EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), content("a.xlsx-saved-1", 300'000));
}

// The manifest grows by a line per event during the run and is one line
// per workbook once the run has finished.
TEST(RunBackup, ManifestIsCompactAfterTheRun) {
    Folders f;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("sub/" + std::to_string(i) + ".xlsx");
    f.run(names, "1");
    const std::string text = bytes_of(f.runs().back().path / "manifest.tsv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + static_cast<long>(names.size()));
    const auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->entries.size(), names.size());
}

// An append that fails may leave part of a line: the next event writes the
// manifest whole rather than appending after it.
TEST(RunBackup, EventAfterAFailedAppendWritesTheManifestWhole) {
    Folders f;
    write_bytes(f.in_work("a.xlsx"), "a");
    write_bytes(f.in_work("b.xlsx"), "b");
    RunBackup backup(f.settings, f.work, EngineSave::rewrites_in_place);
    const fs::path manifest = backup.folder() / "manifest.tsv";
    backup.keep_original("a.xlsx");
    fs::remove(manifest);
    fs::create_directory(manifest);  // cannot be appended to
    EXPECT_THAT([&] { backup.keep_original("b.xlsx"); }, ThrowsMessage<BackupError>(HasSubstr("ブック「b.xlsx」")));
    fs::remove(manifest);
    save_in_place(f.in_work("a.xlsx"), "saved");
    backup.record_saved("a.xlsx");
    const auto read = read_manifest(backup.folder());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_EQ(read->entries[0].workbook, "a.xlsx");
    EXPECT_EQ(read->entries[0].state, EntryState::saved);
}

// A run killed before finish(): its manifest as the appends left it, with a
// line cut short at the end, still undoes what the run saved.
TEST(Restore, UndoesARunKilledBeforeItFinished) {
    Folders f;
    for (const std::string name : {"a.xlsx", "b.xls", "same.xlsx"}) write_bytes(f.in_work(name), content(name));
    std::string manifest_before_finish;
    fs::path folder;
    {
        RunBackup backup(f.settings, f.work, EngineSave::replaces_file);
        folder = backup.folder();
        for (const std::string name : {"a.xlsx", "b.xls", "same.xlsx"}) {
            backup.keep_original(name);
            save_replacing(f.in_work(name), name == "same.xlsx" ? content(name) : content(name + "-saved"));
            backup.record_saved(name);
        }
        manifest_before_finish = bytes_of(folder / "manifest.tsv");
    }
    // kept a, saved a, kept b, saved b, kept same: appended, not rewritten.
    EXPECT_EQ(std::count(manifest_before_finish.begin(), manifest_before_finish.end(), '\n'), 3 + 5);
    write_bytes(folder / "manifest.tsv", manifest_before_finish + "workbook\tkept\t12");

    const auto undoable = undoable_run(f.settings, f.work);
    ASSERT_TRUE(undoable);
    EXPECT_EQ(undoable->folder, folder);
    const auto result = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->restored, 3u);  // the one saved as it was included
    EXPECT_THAT(result->changed_since, ElementsAre());
    EXPECT_THAT(result->failed, ElementsAre());
    for (const std::string name : {"a.xlsx", "b.xls", "same.xlsx"}) EXPECT_EQ(bytes_of(f.in_work(name)), content(name));
    const std::string after = bytes_of(folder / "manifest.tsv");
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 3 + 3);  // written whole, compacted
}

TEST(Restore, UnreadableRecordOfTheNewestRunIsNotPassedOver) {
    Folders f;
    f.run({"a.xlsx"}, "1");
    f.run({"a.xlsx"}, "2");
    const fs::path newest = f.runs().back().path;
    write_bytes(newest / "manifest.tsv", "garbage");
    EXPECT_THAT([&] { restore_last_run(f.settings, f.work); },
                ThrowsMessage<BackupError>(HasSubstr(path_to_utf8(newest))));
    EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), content("a.xlsx-saved-2"));
}

TEST(PruneBackups, RemovesTheOldestRunsFirst) {
    struct Case {
        BackupLimits limits;
        std::vector<std::uint64_t> left;  // run numbers
    };
    // Four runs of 10, 20, 30 and 40 kB of originals (plus small manifests).
    const std::vector<Case> cases = {
        {{5, 1'000'000}, {1, 2, 3, 4}},
        {{2, 1'000'000}, {3, 4}},
        {{5, 75'000}, {3, 4}},
        {{3, 95'000}, {2, 3, 4}},
        {{5, 0}, {4}},  // the newest stays, whatever its size
        {{0, 1'000'000}, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.limits.keep_runs << " runs, " << c.limits.max_bytes << " bytes");
        Folders f;
        for (int run = 1; run <= 4; ++run)
            f.run({"a.xlsx"}, std::to_string(run), static_cast<std::size_t>(run) * 10'000);
        const std::vector<RunFolder> before = f.runs();

        const std::vector<fs::path> removed = prune_backups(f.settings, c.limits);
        std::vector<std::uint64_t> left;
        for (const auto& run : f.runs()) left.push_back(run.number);
        EXPECT_EQ(left, c.left);
        ASSERT_EQ(removed.size(), before.size() - left.size());
        for (std::size_t i = 0; i < removed.size(); ++i) EXPECT_EQ(removed[i], before[i].path);
    }
}

// A backups folder that cannot be made stops the run before it begins.
TEST(RunBackup, FolderThatCannotBeMadeStopsBeforeAnyChange) {
    Folders f;
    write_bytes(f.settings / "backups", "a file where the folder should be");
    EXPECT_THAT([&] { RunBackup backup(f.settings, f.work, EngineSave::replaces_file); },
                ThrowsMessage<BackupError>(AllOf(HasSubstr("「" + path_to_utf8(f.settings / "backups") + "」"),
                                                 HasSubstr("実行を中止しました"))));
}

// A run whose second workbook fails: stopped there, or gone past with keep
// going. Only the saved workbooks keep their originals, the console and the
// log say where they are, and an undo brings every workbook back.
TEST(RunWithBackups, KeepsTheOriginalsOfWhatItSavedAndSaysWhere) {
    for (const bool keep_going : {false, true}) {
        SCOPED_TRACE(keep_going);
        RunHarness h;
        h.options.keep_going = keep_going;
        const std::vector<std::string> names = {"a.xlsx", "b.xls", "c.xlsm"};
        h.make(names);
        h.scripted.fail_at("run_macro", 2);
        const RunSummary summary = h.run(names);

        std::vector<std::string> kept = {"a.xlsx", "manifest.tsv"};
        if (keep_going) kept = {"a.xlsx", "c.xlsm", "manifest.tsv"};
        const auto runs = h.f.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(files_under(runs[0].path), kept);
        EXPECT_EQ(summary.backup_folder, path_to_utf8(runs[0].path));
        EXPECT_THAT(h.out.str(), HasSubstr("バックアップ: " + summary.backup_folder + "\n"));
        EXPECT_THAT(bytes_of(path_from_utf8(summary.log_file)),
                    HasSubstr("\t" + summary.backup_folder + "\tバックアップ\t"));
        EXPECT_EQ(bytes_of(h.f.in_work("b.xls")), content("b.xls"));

        const auto result = restore_last_run(h.f.settings, h.f.work);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->restored, kept.size() - 1);
        for (const auto& name : names) EXPECT_EQ(bytes_of(h.f.in_work(name)), content(name)) << name;
    }
}

// All or nothing: a failure, with keep going or without, or a stop puts
// back every workbook the run saved; a run that ends well keeps its saves.
TEST(RunWithBackups, AllOrNothingPutsBackWhatTheRunSavedWhenItCannotFinishAll) {
    struct Case {
        const char* what;
        bool keep_going;
        bool stop;
        std::size_t fail_at;  // 0: none
    };
    for (const Case c : {Case{"failure", false, false, 3}, Case{"failure, keep going", true, false, 2},
                         Case{"stopped", false, true, 0}, Case{"all OK", false, false, 0}}) {
        SCOPED_TRACE(c.what);
        RunHarness h;
        h.options.all_or_nothing = true;
        h.options.keep_going = c.keep_going;
        const std::vector<std::string> names = {"a.xlsx", "b.xls", "c.xlsm"};
        h.make(names);
        if (c.fail_at) h.scripted.fail_at("run_macro", c.fail_at);
        if (c.stop)
            h.options.progress.workbook_ended = [&](std::size_t done) {
                if (done == 2) h.control.request_stop();
            };
        const RunSummary summary = h.run(names);
        if (!c.fail_at && !c.stop) {
            EXPECT_TRUE(ended_well(summary));
            EXPECT_EQ(summary.rolled_back, "");
            for (const auto& name : names) EXPECT_NE(bytes_of(h.f.in_work(name)), content(name)) << name;
            continue;
        }
        EXPECT_FALSE(ended_well(summary));
        for (const auto& name : names) EXPECT_EQ(bytes_of(h.f.in_work(name)), content(name)) << name;
        EXPECT_THAT(summary.rolled_back, HasSubstr("件のブックを実行前の状態に戻しました。"));
        EXPECT_THAT(h.out.str() + h.err.str(), HasSubstr(summary.rolled_back));
        EXPECT_FALSE(undoable_run(h.f.settings, h.f.work));  // nothing left to undo
    }
}

// A trial writes nothing in the working folder; applying it afterwards gives
// the files a real run gives, skips an original changed since the trial, and
// can be undone.
TEST(TrialRun, WritesNothingAndAppliesWhatARunWouldHaveSaved) {
    RunHarness h;
    const std::vector<std::string> names = {"a.xlsx", "sub/b.xls", "c.xlsm"};
    h.make(names);
    h.scripted.fail_at("run_macro", 3);
    h.options.keep_going = true;
    const auto before = files_under(h.f.work);
    std::optional<Trial> trial;
    trial.emplace(
        RunRequest{{"Module1.Mark", "", ""},
                   "",
                   names,
                   h.f.work,
                   {[] { return std::optional<std::string>("/books/PERSONAL.ods"); }, [](const MacroNames&) {}}},
        h.host, h.control, h.options, h.out, h.err);
    EXPECT_EQ(files_under(h.f.work), before);
    for (const auto& name : names) EXPECT_EQ(bytes_of(h.f.in_work(name)), content(name)) << name;
    EXPECT_THAT(h.out.str(), HasSubstr("a.xlsx .......OK\nsub/b.xls .......OK\nc.xlsm ......."));
    EXPECT_EQ(trial->summary().failures.size(), 1u);
    EXPECT_EQ(trial->saved(), 2u);
    EXPECT_TRUE(h.f.runs().empty());  // no backup: nothing was saved

    write_bytes(h.f.in_work("sub/b.xls"), "changed by hand after the trial");
    const ApplyResult applied = trial->apply(h.options.backups, {});
    EXPECT_EQ(applied.applied, 1u);
    EXPECT_THAT(applied.changed_since, ElementsAre("sub/b.xls"));
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), content("a.xlsx-saved"));  // as the engine saved it
    EXPECT_EQ(bytes_of(h.f.in_work("sub/b.xls")), "changed by hand after the trial");
    EXPECT_EQ(bytes_of(h.f.in_work("c.xlsm")), content("c.xlsm"));  // failed in the trial
    EXPECT_THAT(apply_report(applied), HasSubstr("1 件のブックに試し実行の結果を保存しました。"));

    const auto folder = trial->working_folder();
    trial.reset();
    const auto undone = restore_last_run(h.f.settings, folder);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->restored, 1u);
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), content("a.xlsx"));
}

#ifndef _WIN32
// What a killed program left: a trial's copies (named after its process) go
// with the next trial, and copies beside the workbooks that an apply or an
// undo cut short go with the next apply or undo of that folder.
TEST(TrialRun, LeftoversOfAKilledProgramGoWithTheNextTrialApplyOrUndo) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const fs::path temp = private_temp_folder();
    const fs::path killed = temp / ("orvalde-trial-" + std::to_string(ended) + "-leftover");
    const fs::path running = temp / ("orvalde-trial-" + std::to_string(::getpid()) + "-other");
    write_bytes(killed / "a.xlsx", "copy");
    fs::create_directories(running);

    RunHarness h;
    h.make({"a.xlsx", "sub/b.xls"});
    const std::vector<std::string> left = {".a.xlsx.orvalde-apply-123", "sub/.b.xls.orvalde-undo-9",
                                           ".a.xlsx.orvalde-undo-x"};
    for (const auto& name : left) write_bytes(h.f.in_work(name), "cut short");
    std::optional<Trial> trial;
    trial.emplace(
        RunRequest{{"Module1.Mark", "", ""},
                   "",
                   {"a.xlsx", "sub/b.xls"},
                   h.f.work,
                   {[] { return std::optional<std::string>("/books/PERSONAL.ods"); }, [](const MacroNames&) {}}},
        h.host, h.control, h.options, h.out, h.err);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running));
    fs::remove_all(running);

    trial->apply(h.options.backups, {});
    EXPECT_THAT(files_under(h.f.work), ElementsAre(".a.xlsx.orvalde-undo-x", "a.xlsx", "sub/b.xls"));
    write_bytes(h.f.in_work(left[1]), "cut short");
    const auto folder = trial->working_folder();
    trial.reset();
    ASSERT_TRUE(restore_last_run(h.f.settings, folder));
    EXPECT_THAT(files_under(h.f.work), ElementsAre(".a.xlsx.orvalde-undo-x", "a.xlsx", "sub/b.xls"));
}
#endif

// An all-or-nothing run cut short (the program killed after some saves) is
// listed as such, and the next run in its folder puts its workbooks back
// first, as the run promised, and says so.
TEST(RunWithBackups, AnAllOrNothingRunCutShortIsPutBackByTheNextRun) {
    RunHarness h;
    h.make({"a.xlsx", "b.xlsx"});
    fs::path cut;
    {
        RunBackup backup(h.f.settings, h.f.work, EngineSave::replaces_file);
        std::ofstream(all_or_nothing_mark(backup.folder())) << "1\n";
        backup.keep_original("a.xlsx");
        save_replacing(h.f.in_work("a.xlsx"), "saved before the kill");
        backup.record_saved("a.xlsx");
        cut = backup.folder();
    }
    std::ofstream(run_mark(cut)) << "";  // as a killed program leaves it
    std::ostringstream listing;
    runs_command(h.f.settings, listing);
    EXPECT_THAT(listing.str(), HasSubstr("\t中断\t"));

    const RunSummary summary = h.run({"b.xlsx"});
    EXPECT_EQ(summary.end, RunEnd::finished);
    EXPECT_THAT(h.out.str(),
                HasSubstr("前回の実行（1 件でも失敗したら保存したブックをすべて元に戻す）は途中で終わっていた"
                          "ため、その実行で保存したブックを元に戻しました: 1 件"));
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), content("a.xlsx"));
    EXPECT_EQ(bytes_of(h.f.in_work("b.xlsx")), content("b.xlsx-saved"));
    EXPECT_TRUE(read_manifest(cut).value().undone);
}

// An ordinary run cut short: the next run says it can be undone, and the
// later run (pruned down to one run kept) leaves it undoable once its own
// undo is done; each undo puts back its own run's workbooks.
TEST(RunWithBackups, AnOrdinaryRunCutShortStaysUndoableAfterALaterRun) {
    RunHarness h;
    h.make({"a.xlsx", "b.xlsx"});
    h.options.backups.limits.keep_runs = 1;
    fs::path cut;
    {
        RunBackup backup(h.f.settings, h.f.work, EngineSave::replaces_file);
        backup.keep_original("a.xlsx");
        save_replacing(h.f.in_work("a.xlsx"), "saved before the kill");
        backup.record_saved("a.xlsx");
        cut = backup.folder();
    }
    std::ofstream(run_mark(cut)) << "";  // as a killed program leaves it

    const RunSummary summary = h.run({"a.xlsx", "b.xlsx"});
    EXPECT_EQ(summary.end, RunEnd::finished);
    EXPECT_THAT(h.out.str(), HasSubstr("前回の実行は途中で終わっています。その実行で保存した 1 件のブックは、"
                                       "「元に戻す」で実行前の状態に戻せます。"));
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), content("a.xlsx-saved"));
    ASSERT_TRUE(fs::exists(cut));

    const auto later = restore_last_run(h.f.settings, h.f.work);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->restored, 2u);
    EXPECT_THAT(restore_report(*later), HasSubstr("その前の実行は途中で終わっていました。"));
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), "saved before the kill");
    EXPECT_EQ(bytes_of(h.f.in_work("b.xlsx")), content("b.xlsx"));

    const auto undoable = undoable_run(h.f.settings, h.f.work);
    ASSERT_TRUE(undoable);
    EXPECT_EQ(undoable->folder, cut);
    EXPECT_TRUE(undoable->cut_short);
    const auto first = restore_last_run(h.f.settings, h.f.work);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->restored, 1u);
    EXPECT_FALSE(first->earlier_cut_short);
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), content("a.xlsx"));
    EXPECT_FALSE(restore_last_run(h.f.settings, h.f.work));
}

// A trial's messages name the user's workbooks, not their copies.
TEST(TrialRun, MessagesNameTheWorkbooksNotTheirCopies) {
    RunHarness h;
    h.make({"a.xlsx"});
    h.options.keep_going = true;
    const Trial trial(
        RunRequest{{"Module1.Mark", "", ""},
                   "ない",
                   {"a.xlsx"},
                   h.f.work,
                   {[] { return std::optional<std::string>("/books/PERSONAL.ods"); }, [](const MacroNames&) {}}},
        h.host, h.control, h.options, h.out, h.err);
    const std::string user_path = path_to_utf8(fs::absolute(h.f.work) / "a.xlsx");
    EXPECT_THAT(h.out.str() + h.err.str(), AllOf(HasSubstr(user_path), Not(HasSubstr("orvalde-trial-"))));
    ASSERT_EQ(trial.summary().failures.size(), 1u);
    EXPECT_THAT(trial.summary().failures[0].message, AllOf(HasSubstr(user_path), Not(HasSubstr("orvalde-trial-"))));
}

TEST(RunWithBackups, AllOrNothingWithoutBackupsIsRefusedBeforeTheEngineStarts) {
    RunHarness h;
    h.options.all_or_nothing = true;
    h.options.backups.settings_folder.clear();
    h.make({"a.xlsx"});
    const RunSummary summary = h.run({"a.xlsx"});
    EXPECT_EQ(summary.end, RunEnd::failed);
    EXPECT_THAT(summary.error, HasSubstr("バックアップが必要です"));
    EXPECT_THAT(h.scripted.calls, ElementsAre());
}

TEST(RunWithBackups, BackupsFolderThatCannotBeMadeStopsTheRunBeforeTheEngineStarts) {
    RunHarness h;
    h.make({"a.xlsx"});
    write_bytes(h.f.settings / "backups", "a file where the folder should be");
    const RunSummary summary = h.run({"a.xlsx"});
    EXPECT_EQ(summary.end, RunEnd::failed);
    EXPECT_THAT(summary.error, HasSubstr("「" + path_to_utf8(h.f.settings / "backups") + "」"));
    EXPECT_THAT(h.scripted.calls, ElementsAre());
    EXPECT_EQ(bytes_of(h.f.in_work("a.xlsx")), content("a.xlsx"));
}

// Keep going goes past a failing workbook, never past one whose original
// cannot be kept: it would be saved without a way back.
TEST(RunWithBackups, WorkbookWithoutBackupStopsARunThatKeepsGoing) {
    RunHarness h;
    h.options.keep_going = true;
    h.make({"a.xlsx", "c.xlsx"});  // b.xlsx is not on disk: there is nothing to keep
    const RunSummary summary = h.run({"a.xlsx", "b.xlsx", "c.xlsx"});
    EXPECT_EQ(summary.end, RunEnd::failed);
    EXPECT_THAT(summary.error, HasSubstr("ブック「b.xlsx」のバックアップ"));
    ASSERT_EQ(h.scripted.saved.size(), 1u);
    EXPECT_EQ(fs::path(h.scripted.saved[0]).filename(), "a.xlsx");
    EXPECT_EQ(bytes_of(h.f.in_work("c.xlsx")), content("c.xlsx"));
    EXPECT_THAT(h.scripted.live_instances(), ElementsAre());
}

#ifndef _WIN32

// On a full disk the run stops before it saves a workbook: before the engine
// starts when nothing fits, before the workbook whose copy does not fit
// otherwise. The settings folder is a small file system of its own.
TEST(RunWithBackups, FullDiskStopsTheRunBeforeTheWorkbookIsChanged) {
    struct Case {
        bool filled_before;
        std::string seen;  // whether the engine started, and its saves, as the child saw them
        std::string message_part;
    };
    for (const Case& c :
         {Case{true, "engine started: 0, saved 0\n",
               "実行を中止しました（ディスクの空きが足りません）。ブックは変更していません。"},
          Case{false, "engine started: 1, saved 1\n", "ブック「big.xlsx」のバックアップをフォルダー「"}}) {
        SCOPED_TRACE(c.filled_before);
        RunHarness h;
        fs::create_directories(h.f.settings);
        h.make({"small.xlsx"}, 4'000);
        h.make({"big.xlsx", "last.xlsx"}, 200'000);

        const auto answer = in_small_tmpfs(h.f.settings, 64, [&] {
            if (c.filled_before) write_bytes(h.f.settings / "filler", std::string(64 * 1024, 'x'));
            const RunSummary summary = h.run({"small.xlsx", "big.xlsx", "last.xlsx"});
            return "engine started: " + std::to_string(!h.scripted.arguments_of("start_instance").empty()) +
                   ", saved " + std::to_string(h.scripted.saved.size()) + "\n" + summary.error;
        });
        if (!answer) GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_THAT(*answer, AllOf(::testing::StartsWith(c.seen), HasSubstr(c.message_part),
                                   HasSubstr("「" + path_to_utf8(h.f.settings / "backups")),
                                   HasSubstr("ディスクの空きが足りません")));
        EXPECT_EQ(bytes_of(h.f.in_work("small.xlsx")),
                  c.filled_before ? content("small.xlsx", 4'000) : content("small.xlsx-saved"));
        EXPECT_EQ(bytes_of(h.f.in_work("big.xlsx")), content("big.xlsx", 200'000));
        EXPECT_EQ(bytes_of(h.f.in_work("last.xlsx")), content("last.xlsx", 200'000));
    }
}

// A change report that does not fit says so and leaves no broken file.
TEST(ChangeReportFile, AFullDiskIsNamedAndLeavesNothing) {
    TempDir dir{"orvalde-report-disk"};
    WorkbookChanges changes{"a.xlsx", {}, {}, {}, {}, {}, ""};
    for (std::uint32_t row = 0; row < 20'000; ++row) changes.cells.push_back({"データ", cell_name(row, 0), {}, {}});
    const auto answer = in_small_tmpfs(dir.path(), 16, [&]() -> std::string {
        std::string said = "written";
        const std::string printed = orvalde::testing::c_stderr_of([&] {
            try {
                write_change_report(dir / "run-changes.xlsx", {changes}, {}, 30'000);
            } catch (const RunError& e) {
                std::string entries;
                for (const auto& e2 : fs::directory_iterator(dir.path())) entries += path_to_utf8(e2.path().filename());
                said = e.what() + std::string("|") + entries;
            }
        });
        said += "|" + printed;
        return said;
    });
    if (!answer) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(*answer, "変更の一覧「" + path_to_utf8(dir / "run-changes.xlsx") +
                           "」を書けません（ディスクの空きが足りません）。||");
}
#endif

// Runs-kept 1 with runs of two folders: a run going on keeps its backups
// while the other folder's runs come and go, and once it has ended it is the
// last run of its folder, kept as the other folder's last is. An undo offers
// each folder its own run.
TEST(PruneBackups, NeverRemovesARunGoingOnNorTheLastRunOfAFolder) {
    Folders f;
    const fs::path other = f.dir / "other";
    const BackupLimits one{1, 1'000'000};
    write_bytes(f.in_work("a.xlsx"), "a");
    write_bytes(other / "b.xlsx", "b");
    auto a_run = std::make_unique<RunBackup>(f.settings, f.work, EngineSave::rewrites_in_place);
    a_run->keep_original("a.xlsx");
    save_in_place(f.in_work("a.xlsx"), "a saved");
    a_run->record_saved("a.xlsx");
    const fs::path a_folder = a_run->folder();

    for (int i = 0; i < 2; ++i) {  // two runs of the other folder end meanwhile
        write_bytes(other / "b.xlsx", "b" + std::to_string(i));
        RunBackup b_run(f.settings, other, EngineSave::rewrites_in_place);
        b_run.keep_original("b.xlsx");
        save_in_place(other / "b.xlsx", "b saved");
        b_run.record_saved("b.xlsx");
        b_run.finish();
        prune_backups(f.settings, one);
        EXPECT_TRUE(fs::exists(a_folder / "a.xlsx"));
    }
    EXPECT_EQ(f.runs().size(), 2u);  // the run going on, the other folder's last
    a_run->finish();
    EXPECT_THAT(a_run->lost_originals(), ElementsAre());
    a_run.reset();
    prune_backups(f.settings, one);
    EXPECT_EQ(f.runs().size(), 2u);  // each folder's last

    const auto undoable = undoable_run(f.settings, f.work);
    ASSERT_TRUE(undoable);
    EXPECT_EQ(undoable->folder, a_folder);
    EXPECT_EQ(undoable->workbooks, 1u);
    ASSERT_TRUE(restore_last_run(f.settings, other));
    EXPECT_EQ(bytes_of(other / "b.xlsx"), "b1");
    EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), "a saved");  // another folder's run is not undone
    EXPECT_FALSE(undoable_run(f.settings, f.dir / "third"));
}

#ifndef _WIN32
// A backup folder removed under its run: the next workbook is not saved, and
// the run says which saved workbooks lost their originals. (Windows refuses
// to remove it: the run holds a file in it open, shared with nobody.)
TEST(RunBackup, FolderRemovedUnderTheRunIsSaidAndNotMadeAnew) {
    Folders f;
    for (const std::string name : {"a.xlsx", "b.xlsx"}) write_bytes(f.in_work(name), name);
    RunBackup backup(f.settings, f.work, EngineSave::rewrites_in_place);
    backup.keep_original("a.xlsx");
    save_in_place(f.in_work("a.xlsx"), "saved");
    backup.record_saved("a.xlsx");
    fs::remove_all(backup.folder());
    EXPECT_THAT([&] { backup.keep_original("b.xlsx"); },
                ThrowsMessage<BackupError>(AllOf(HasSubstr(path_to_utf8(backup.folder())), HasSubstr("消えた"),
                                                 HasSubstr("ブック「b.xlsx」は保存していません"))));
    backup.finish();
    EXPECT_FALSE(fs::exists(backup.folder()));
    EXPECT_THAT(backup.lost_originals(), ElementsAre("a.xlsx"));
}
#endif

#ifndef _WIN32
// The engine writes through a symbolic link into the file it leads to, and
// into a file with other names (hard links): the undo puts the original into
// that same file, so the link stays a link and every name has the original.
// An undo cut short while writing a file in place is finished by the next.
TEST(Restore, PutsBackTheFileTheRunWroteThroughLinks) {
    Folders f;
    const fs::path outside = f.dir / "outside";
    write_bytes(outside / "target.xlsx", "target original");
    write_bytes(outside / "other-name.xlsx", "linked original");
    fs::create_directories(f.work);
    fs::create_symlink(outside / "target.xlsx", f.in_work("link.xlsx"));
    fs::create_hard_link(outside / "other-name.xlsx", f.in_work("linked.xlsx"));

    RunBackup backup(f.settings, f.work, EngineSave::rewrites_in_place);
    for (const std::string name : {"link.xlsx", "linked.xlsx"}) {
        backup.keep_original(name);
        save_in_place(f.in_work(name), name + " saved");
        backup.record_saved(name);
    }
    backup.finish();
    const auto result = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->restored, 2u);
    EXPECT_TRUE(fs::is_symlink(f.in_work("link.xlsx")));
    EXPECT_EQ(bytes_of(outside / "target.xlsx"), "target original");
    EXPECT_TRUE(fs::equivalent(f.in_work("linked.xlsx"), outside / "other-name.xlsx"));
    EXPECT_EQ(bytes_of(outside / "other-name.xlsx"), "linked original");
    EXPECT_THAT(files_under(f.work), ElementsAre("link.xlsx", "linked.xlsx"));  // no copy left beside

    // Cut short after marking the in-place write: neither saved nor original.
    write_bytes(outside / "other-name.xlsx", "linked ori");
    auto manifest = read_manifest(backup.folder()).value();
    manifest.undone = false;
    manifest.entries[1].state = EntryState::restoring;
    ASSERT_FALSE(write_manifest(backup.folder(), manifest));
    const auto finished = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(finished);
    EXPECT_THAT(finished->changed_since, ElementsAre());
    EXPECT_EQ(bytes_of(f.in_work("linked.xlsx")), "linked original");
}
#endif

// A record edited by hand: only entries that name a file inside the run's
// folder are undone; the others are refused by name and nothing is written
// for them, though their backups and facts match.
TEST(Restore, EntriesNamingFilesOutsideTheFolderAreRefusedAndNothingIsWritten) {
    Folders f;
    f.run({"a.xlsx"}, "1");
    const fs::path run = f.runs().back().path;
    const fs::path outside = f.dir / "outside.txt";
    write_bytes(outside, "the user's own text");
    auto manifest = read_manifest(run).value();
    for (const std::string& name :
         {std::string("../outside.txt"), path_to_utf8(outside), std::string("sub/../../outside.txt")}) {
        write_bytes(backup_path(run, f.work, name), "planted");
        manifest.entries.push_back({name, EntryState::saved, facts_of("planted"), facts_of("the user's own text")});
    }
    ASSERT_FALSE(write_manifest(run, manifest));

    const auto result = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->restored, 1u);
    EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), content("a.xlsx-original-1"));
    EXPECT_EQ(bytes_of(outside), "the user's own text");
    ASSERT_EQ(result->refused.size(), 3u);
    EXPECT_THAT(result->refused[0], HasSubstr("「../outside.txt」はフォルダー"));
    EXPECT_THAT(restore_report(*result), HasSubstr("外を指す"));
    EXPECT_THAT(files_under(f.dir / "work"), ElementsAre("a.xlsx"));
}

// A workbook whose name takes nearly all of the 255 bytes a name may have is
// put back like any other: the copy beside it gets a name that fits.
TEST(Restore, AWorkbookWithALongNameIsPutBack) {
    Folders f;
    std::string name;
    while (name.size() < 240) name += "あ";
    name += ".xlsx";  // 245 bytes
    f.run({name}, "1");
    const auto result = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(result);
    EXPECT_THAT(result->failed, ElementsAre());
    EXPECT_EQ(result->restored, 1u);
    EXPECT_EQ(bytes_of(f.in_work(name)), content(name + "-original-1"));
    EXPECT_THAT(files_under(f.work), ElementsAre(name));
    const std::string beside = path_to_utf8(unused_beside(f.in_work(name), "undo").filename());
    EXPECT_LE(beside.size(), 255u);
    EXPECT_TRUE(beside.starts_with(".あ"));
}

#ifndef _WIN32
// Root's undo of another account's workbook gives it back to its owner, with
// its mode; a record in a run folder that is not the user's own is refused.
TEST(Restore, KeepsTheWorkbooksOwnerAndTrustsOnlyTheUsersOwnRecords) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own files as another user";
    Folders f;
    f.run({"a.xlsx"}, "1");
    ASSERT_EQ(::chown(f.in_work("a.xlsx").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(f.in_work("a.xlsx").c_str(), 0600), 0);
    const auto result = restore_last_run(f.settings, f.work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->restored, 1u);
    struct stat facts {};
    ASSERT_EQ(::stat(f.in_work("a.xlsx").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, 65534u);
    EXPECT_EQ(facts.st_gid, 65534u);
    EXPECT_EQ(facts.st_mode & 07777, 0600u);

    f.run({"b.xlsx"}, "2");
    const fs::path run = f.runs().back().path;
    ASSERT_EQ(::chown((run / "manifest.tsv").c_str(), 65534, 65534), 0);
    EXPECT_THAT([&] { restore_last_run(f.settings, f.work); },
                ThrowsMessage<BackupError>(AllOf(HasSubstr(path_to_utf8(run / "manifest.tsv")),
                                                 HasSubstr("ほかのユーザー (uid 65534) のもの"))));
    EXPECT_EQ(bytes_of(f.in_work("b.xlsx")), content("b.xlsx-saved-2"));
}
#endif

// `orvalde undo` holds the folder's lock (refused while a run holds it) and
// says what it did in its exit status; `orvalde runs` lists the kept runs.
TEST(UndoCommand, RefusedWhileARunGoesOnAndListsWhatIsLeft) {
    Folders f;
    const fs::path locks = f.dir / "locks";
    f.run({"a.xlsx", "b.xlsx"}, "1");
    std::ostringstream out, err;
    {
        FolderLock run_going_on(locks, f.work);
        EXPECT_EQ(undo_command(f.work, f.settings, locks, out, err), 1);
        EXPECT_THAT(err.str(), HasSubstr("別の Orvalde がマクロを実行中です"));
        EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), content("a.xlsx-saved-1"));
    }
    std::ostringstream listed;
    runs_command(f.settings, listed);
    EXPECT_THAT(listed.str(), HasSubstr("\t2\tいいえ\t" + path_to_utf8(fs::absolute(f.work)) + "\n"));

    write_bytes(f.in_work("b.xlsx"), "changed by the user");
    out.str("");
    EXPECT_EQ(undo_command(f.work, f.settings, locks, out, err), 1);
    EXPECT_THAT(out.str(), AllOf(HasSubstr("1 件のブックを実行前の状態に戻しました。"), HasSubstr("\n・b.xlsx")));
    EXPECT_EQ(bytes_of(f.in_work("a.xlsx")), content("a.xlsx-original-1"));
    out.str("");
    EXPECT_EQ(undo_command(f.work, f.settings, locks, out, err), 0);
    EXPECT_THAT(out.str(), HasSubstr("元に戻せる実行はありません"));
    listed.str("");
    runs_command(f.settings, listed);
    EXPECT_THAT(listed.str(), HasSubstr("\t2\tはい\t"));
}
