// The safety net on the real program and the real engine, as a user or a
// script meets it: `orvalde run` in two folders side by side with one run's
// backups kept, `orvalde undo` while a run goes on, links and hard links
// undone, a file named twice, and the window closed during a run.
#include "core/backup_store.hpp"
#include "core/workbooks.hpp"
#include "settings/options.hpp"
#include "settings/recent_folders.hpp"
#include "settings/settings.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/disk.hpp"
#include "text/utf8.hpp"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orvalde::testing;
namespace settings = orvalde::settings;

namespace {

std::string path_to(const fs::path& p) { return orvalde::path_to_utf8(p); }

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Module1: 印 marks the active sheet; 数える counts its runs in A1; 遅い
// takes a second; 待つ never ends on a sheet whose A1 reads "loop".
void make_test_macro_book() {
    make_macro_book(settings::default_macro_book_path(), {{"Module1",
                                                           "Option VBASupport 1\n"
                                                           "Sub 印()\n"
                                                           "    ActiveSheet.Range(\"B2\").Value = \"済\"\n"
                                                           "End Sub\n"
                                                           "Sub 数える()\n"
                                                           "    ActiveSheet.Range(\"A1\").Value = "
                                                           "ActiveSheet.Range(\"A1\").Value + 1\n"
                                                           "End Sub\n"
                                                           "Sub 遅い()\n"
                                                           "    Wait 1000\n"
                                                           "    ActiveSheet.Range(\"B2\").Value = \"済\"\n"
                                                           "End Sub\n"
                                                           "Sub 待つ()\n"
                                                           "    If ActiveSheet.Range(\"A1\").Value = \"loop\" Then\n"
                                                           "        Do : Loop\n"
                                                           "    End If\n"
                                                           "End Sub\n"}});
}

// Workbooks named `names` in `folder`, each with its own content; returns
// their bytes by name.
std::map<std::string, std::string> make_books(const fs::path& folder, const std::vector<std::string>& names,
                                              const std::string& a1 = "0") {
    fs::create_directories(folder);
    std::map<std::string, std::string> bytes;
    for (const auto& name : names) {
        make_workbook(path_to(folder / name), {{"S", {{"A1", a1}, {"C3", name}}}});
        bytes[name] = bytes_of(folder / name);
    }
    return bytes;
}

// A program of ours as a process of its own in `folder`.
class Program {
public:
    Program(const QString& program, const QStringList& args, const fs::path& folder,
            const std::map<QString, QString>& env = {}) {
        process_.setProgram(program);
        process_.setArguments(args);
        process_.setWorkingDirectory(QString::fromStdString(path_to(folder)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto& [name, value] : env) environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        process_.start();
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    std::string out() {
        out_ += process_.readAllStandardOutput().toStdString();
        return out_;
    }
    std::string err() {
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }
    // As the system asks a program to end (SIGTERM).
    void terminate() { process_.terminate(); }
    // The exit status once ended within `ms`, else -1.
    int wait(int ms = 180000) {
        if (!process_.waitForFinished(ms) || process_.exitStatus() != QProcess::NormalExit) return -1;
        return process_.exitCode();
    }

private:
    QProcess process_;
    std::string out_, err_;
};

// `orvalde <args>` in `folder`.
std::unique_ptr<Program> orvalde_in(const fs::path& folder, const QStringList& args) {
    return std::make_unique<Program>(QStringLiteral(ORVALDE_PROGRAM), args, folder);
}

// The run folders kept for `working_folder`.
std::vector<fs::path> runs_of(const fs::path& working_folder) {
    std::vector<fs::path> runs;
    const std::string key = orvalde::folder_key(path_to(working_folder));
    for (const auto& run : orvalde::list_runs(orvalde::path_from_utf8(settings::locations().folder)))
        if (const auto manifest = orvalde::read_manifest(run.path);
            manifest && orvalde::folder_key(manifest->working_folder) == key)
            runs.push_back(run.path);
    return runs;
}

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> place;

private slots:
    void init() {
        place = std::make_unique<TempDir>("orvalde-program");
        settings::StoredOptions options;
        options.backup_runs = 1;
        settings::save_run_options(options);
        make_test_macro_book();
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(our_engine_pids().empty(), 30000);
        place.reset();
    }

    // Runs-kept 1: a run of folder A goes on while two runs of folder B come
    // and go. A's backups are all there when it ends, it says where, and
    // undo brings back each folder's own workbooks, byte for byte.
    void two_folders_side_by_side_keep_every_original() {
        const fs::path a = *place / "A", b = *place / "B";
        const auto a_before = make_books(a, {"a1.xlsx", "a2.xls", "a3.xlsx", "a4.xlsm", "a5.xlsx"});
        const auto b_before = make_books(b, {"b1.xlsx", "b2.xlsx"});
        auto a_run = orvalde_in(place->path(), {"run", "--macro", "Module1.遅い", "A"});
        QTRY_VERIFY_WITH_TIMEOUT(a_run->out().find("a1.xlsx .......OK") != std::string::npos, 120000);
        for (int i = 0; i < 2; ++i) {
            const auto b_run = orvalde_in(place->path(), {"run", "--macro", "Module1.数える", "B"});
            QCOMPARE(b_run->wait(), 0);
            QCOMPARE(runs_of(a).size(), std::size_t{1});  // still filling
        }
        QCOMPARE(a_run->wait(), 0);
        const std::vector<fs::path> a_runs = runs_of(a);
        QCOMPARE(a_runs.size(), std::size_t{1});
        QVERIFY2(a_run->out().find("バックアップ: " + path_to(a_runs[0]) + "\n") != std::string::npos,
                 a_run->out().c_str());
        QCOMPARE(read_cell(path_to(a / "a5.xlsx"), "S", "B2"), std::string("済"));
        QCOMPARE(read_cell(path_to(b / "b1.xlsx"), "S", "A1"), std::string("2"));

        const auto undo_a = orvalde_in(place->path(), {"undo", "A"});
        QCOMPARE(undo_a->wait(), 0);
        QVERIFY2(undo_a->out().find("5 件のブックを実行前の状態に戻しました。") != std::string::npos,
                 undo_a->out().c_str());
        for (const auto& [name, bytes] : a_before) QVERIFY2(bytes_of(a / name) == bytes, name.c_str());
        // B's last run put back the bytes of its first run's end.
        const auto undo_b = orvalde_in(b, {"undo"});
        QCOMPARE(undo_b->wait(), 0);
        QCOMPARE(read_cell(path_to(b / "b1.xlsx"), "S", "A1"), std::string("1"));
    }

    // An undo while a run goes on in the folder is refused, as a second run
    // would be, and changes nothing; once the run has ended it undoes it all.
    void undo_waits_for_the_run_in_its_folder() {
        const fs::path c = *place / "C";
        const auto before = make_books(c, {"c1.xlsx", "c2.xlsx", "c3.xlsx", "c4.xlsx"});
        auto run = orvalde_in(c, {"run", "--macro", "Module1.遅い"});
        QTRY_VERIFY_WITH_TIMEOUT(run->out().find("c1.xlsx .......OK") != std::string::npos, 120000);
        const auto refused = orvalde_in(c, {"undo"});
        QCOMPARE(refused->wait(), 1);
        QVERIFY2(refused->err().find("別の Orvalde がマクロを実行中です") != std::string::npos, refused->err().c_str());
        QCOMPARE(run->wait(), 0);
        for (const auto& [name, bytes] : before) QVERIFY(bytes_of(c / name) != bytes);
        const auto undo = orvalde_in(c, {"undo"});
        QCOMPARE(undo->wait(), 0);
        for (const auto& [name, bytes] : before) QVERIFY2(bytes_of(c / name) == bytes, name.c_str());
    }

    // The run writes through a symbolic link into the file it leads to, and
    // into a file with a second name; undo puts the originals back there:
    // the link stays a link, both names of the other file have the original.
    void links_and_hard_links_are_undone_in_the_file_the_run_wrote() {
        const fs::path d = *place / "D", outside = *place / "outside";
        const auto before = make_books(outside, {"target.xlsx", "other.xlsx"});
        fs::create_directories(d);
        fs::create_symlink(outside / "target.xlsx", d / "link.xlsx");
        fs::create_hard_link(outside / "other.xlsx", d / "linked.xlsx");
        const auto run = orvalde_in(d, {"run", "--macro", "Module1.印"});
        QCOMPARE(run->wait(), 0);
        QCOMPARE(read_cell(path_to(outside / "target.xlsx"), "S", "B2"), std::string("済"));
        QCOMPARE(read_cell(path_to(outside / "other.xlsx"), "S", "B2"), std::string("済"));

        const auto undo = orvalde_in(d, {"undo"});
        QCOMPARE(undo->wait(), 0);
        QVERIFY2(undo->out().find("2 件のブックを実行前の状態に戻しました。") != std::string::npos,
                 undo->out().c_str());
        QVERIFY(fs::is_symlink(d / "link.xlsx"));
        QCOMPARE(bytes_of(outside / "target.xlsx"), before.at("target.xlsx"));
        QVERIFY(fs::equivalent(d / "linked.xlsx", outside / "other.xlsx"));
        QCOMPARE(bytes_of(outside / "other.xlsx"), before.at("other.xlsx"));
    }

    // The same file named twice runs once, and its original is the one kept.
    void a_file_named_twice_runs_once() {
        const fs::path e = *place / "E";
        const auto before = make_books(e, {"t.xlsx"});
        const auto run = orvalde_in(e, {"run", "--macro", "Module1.数える", "t.xlsx", "./t.xlsx"});
        QCOMPARE(run->wait(), 0);
        QCOMPARE(read_cell(path_to(e / "t.xlsx"), "S", "A1"), std::string("1"));
        const std::string out = run->out();
        QCOMPARE(out.find("t.xlsx ......."), out.rfind("t.xlsx ......."));
        const auto undo = orvalde_in(e, {"undo"});
        QCOMPARE(undo->wait(), 0);
        QVERIFY2(undo->out().find("1 件のブックを実行前の状態に戻しました。") != std::string::npos,
                 undo->out().c_str());
        QCOMPARE(bytes_of(e / "t.xlsx"), before.at("t.xlsx"));
    }

    // The main window closed (as a window manager's close button does) while
    // a macro never ends: the run is aborted, the program ends with no engine
    // left, and the workbooks stay as they were.
    void closing_the_window_mid_run_ends_the_run_and_the_program() {
        const fs::path f = *place / "F";
        const auto before = make_books(f, {"a.xlsx", "b.xlsx"}, "loop");
        settings::save_macro_names({"Module1.待つ", "", ""});
        const fs::path close_now = *place / "close-now";
        Program program(QStringLiteral(ORVALDE_PRESSING_PROGRAM), {}, f,
                        {{QStringLiteral("ORVALDE_TEST_CLOSE_WHEN"), QString::fromStdString(path_to(close_now))}});
        // The window takes the folder in the order of its listing.
        QTRY_VERIFY_WITH_TIMEOUT(program.out().find(".xlsx .......") != std::string::npos, 120000);
        QTest::qWait(1000);  // well inside the macro
        QVERIFY(!our_engine_pids().empty());
        std::ofstream{close_now};
        QCOMPARE(program.wait(60000), 0);
        QVERIFY2(program.out().find("実行を中止しました。2 件中 0 件") != std::string::npos, program.out().c_str());
        QVERIFY(our_engine_pids().empty());
        QVERIFY(!fs::exists(settings::locks_folder()) || fs::is_empty(settings::locks_folder()));
        for (const auto& [name, bytes] : before) QCOMPARE(bytes_of(f / name), bytes);
    }

    // `orvalde FOLDER`, as a file manager starts it: the window works on that
    // folder, which heads the recent folders; more than one is bad usage.
    void the_window_starts_on_the_folder_given() {
        const fs::path f = *place / "月次報告 2026年度";
        make_books(f, {"a.xlsx"});
        Program program(QStringLiteral(ORVALDE_PROGRAM), {QString::fromStdString(path_to(f))}, place->path());
        const std::string folder = path_to(fs::canonical(f));
        QTRY_VERIFY_WITH_TIMEOUT(!settings::load_recent_folders().empty(), 60000);
        QCOMPARE(QString::fromStdString(settings::load_recent_folders().front()), QString::fromStdString(folder));
        program.terminate();
        QCOMPARE(program.wait(60000), 128 + 15);
        QVERIFY2(program.err().find("開けません") == std::string::npos, program.err().c_str());

        const auto twice = orvalde_in(place->path(), {QString::fromStdString(path_to(f)), QStringLiteral("other")});
        QCOMPARE(twice->wait(60000), 2);
        QVERIFY(twice->err().find("ウィンドウで開くフォルダーは 1 つです。") != std::string::npos);
    }
};

int main(int argc, char* argv[]) {
    TempDir config("orvalde-program-config");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    ProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "program_test.moc"
