/*
 * Turns the program's arguments into a CommandLine, resolves its paths to a working folder and a
 * run list, and carries out a run without a window. parse_command_line checks only the words
 * themselves; command_targets then looks at the disk, and both report bad input by throwing
 * UsageError. run_command starts from a line already parsed, so the only UsageError it turns into
 * exit status 2 is the one from the targets. A shard is likewise parsed early but applied last,
 * once the whole list is known.
 */
#include "core/command_line.hpp"

#include "core/backup_store.hpp"
#include "core/macro_name.hpp"
#include "core/progress_bar.hpp"
#include "core/run.hpp"
#include "core/trial_run.hpp"
#include "core/workbooks.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <system_error>

namespace orvalde {

namespace {

namespace fs = std::filesystem;

// Does not return, so code after a failed check may rely on the check, as parse_shard does when it
// dereferences its two optionals.
[[noreturn]] void bad_usage(const std::string& what) {
    throw UsageError(what + "\n使い方は orvalde run --help で表示します。");
}

// A whole number in decimal, nothing else; nullopt otherwise.
std::optional<std::size_t> whole_number(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no leading space or plus sign, and no minus for an unsigned type. "12x"
    // stops before the end and is refused, as is a number too large for size_t.
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// "0/4" gives index 0 and count 4. "4/4" fails because the index must be below the count, "0/0"
// because the count is zero, and "1/2/3" because "2/3" is not a whole number. Without a slash both
// parts stay empty and the same message is used.
Shard parse_shard(const std::string& text) {
    const auto slash = text.find('/');
    const std::optional<std::size_t> index =
        slash == std::string::npos ? std::nullopt : whole_number(std::string_view(text).substr(0, slash));
    const std::optional<std::size_t> count =
        slash == std::string::npos ? std::nullopt : whole_number(std::string_view(text).substr(slash + 1));
    if (!index || !count || *count == 0 || *index >= *count)
        bad_usage("--shard の値「" + text + "」は K/N の形で、0 ≦ K < N の整数にしてください (例: 0/4)。");
    return Shard{*index, *count};
}

}  // namespace

// The first word picks the action, and each action then checks its own arguments. No arguments at
// all leave the default action, the window.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    if (args.empty()) return line;
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        line.action = CommandLine::Action::help;
        return line;
    }
    if (args[0] == "macros") {
        line.action = CommandLine::Action::macros;
        // Help is settled before the argument check below, so "macros --help" is not refused as an
        // extra argument.
        if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) line.action = CommandLine::Action::help;
        if (line.action == CommandLine::Action::macros && args.size() > 1)
            bad_usage("orvalde macros は引数を取りません。");
        return line;
    }
    if (args[0] == "undo" || args[0] == "runs") {
        line.action = args[0] == "undo" ? CommandLine::Action::undo : CommandLine::Action::runs;
        // Paths are counted only after the loop, so "undo a b --help" still shows the help. An
        // unknown option ahead of --help is refused first.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--help" || args[i] == "-h") {
                line.action = CommandLine::Action::help;
                return line;
            }
            // The test for empty comes first because the next one looks at the first character; an
            // empty argument is kept as a path.
            if (!args[i].empty() && args[i][0] == '-') bad_usage("不明なオプション「" + args[i] + "」です。");
            line.paths.push_back(args[i]);
        }
        if (line.action == CommandLine::Action::runs && !line.paths.empty())
            bad_usage("orvalde runs は引数を取りません。");
        // Only undo can get this far with paths, since runs has already refused any.
        if (line.paths.size() > 1) bad_usage("orvalde undo に指定できるフォルダーは 1 つです。");
        return line;
    }
    // From here on a first word that is no command is taken as a folder, and the action stays at
    // window. Whether the folder exists is not checked here.
    if (args[0] != "run") {
        // The window on a folder: a folder dropped on the program, or the
        // folder a file manager's entry passes.
        if (args.size() > 1) bad_usage("ウィンドウで開くフォルダーは 1 つです。");
        if (!args[0].empty() && args[0][0] == '-') bad_usage("不明なオプション「" + args[0] + "」です。");
        line.paths.push_back(args[0]);
        return line;
    }
    line.action = CommandLine::Action::run;

    // Both the number of macros accepted so far and the next free slot in line.names.
    std::size_t macros = 0;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options and paths may be mixed in any order. After "--" everything is a path, which is
        // how a file named "-a.xlsx" can be given; a lone "-" and an empty argument also count as
        // paths.
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            line.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so the missing --macro that would be refused below does not get in
            // the way of the help.
            line.action = CommandLine::Action::help;
            return line;
        }
        if (arg == "--keep-going") {
            line.keep_going = true;
            continue;
        }
        if (arg == "--all-or-nothing") {
            line.all_or_nothing = true;
            continue;
        }
        if (arg == "--dry-run") {
            line.dry_run = true;
            continue;
        }
        // Options with a value: "--name value" or "--name=value".
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--sheet=a=b" selects the sheet "a=b". A flag
        // written with a value, such as "--dry-run=1", did not match above and ends up as an
        // unknown option.
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        // The name is checked before a value is fetched, so an unknown option at the end is
        // reported as unknown, not as lacking a value.
        if (name != "--macro" && name != "--sheet" && name != "--engines" && name != "--time-limit" &&
            name != "--shard")
            bad_usage("不明なオプション「" + arg + "」です。");
        if (!value) {
            if (i + 1 == args.size()) bad_usage(name + " の値がありません。");
            // Takes the next argument whatever it looks like and moves the loop past it: "--sheet
            // --dry-run" names a sheet "--dry-run" and does not set the flag.
            value = args[++i];
        }
        if (name == "--macro") {
            // Checked before the slot is written, so the index below stays inside line.names.
            // Repeating --macro adds a name, while for the other options with a value the last one
            // given wins.
            if (macros == line.names.size()) bad_usage("--macro は 3 つまでです。");
            if (!is_plain_macro_name(*value))
                bad_usage("マクロ名「" + *value +
                          "」は使えません。文字・数字・「_」の名前を「.」でつないだもの (例: Module1.集計) "
                          "にしてください。");
            line.names[macros++] = *value;
        } else if (name == "--sheet") {
            if (value->empty()) bad_usage("--sheet のシート名が空です。");
            line.sheet_name = *value;
        } else if (name == "--engines") {
            const std::optional<std::size_t> engines = whole_number(*value);
            if (!engines || *engines == 0) bad_usage("--engines の値「" + *value + "」は 1 以上の整数にしてください。");
            line.engines = *engines;
        } else if (name == "--time-limit") {
            // Unlike --engines, zero is accepted here and means no limit. Leaving the option out
            // keeps time_limit empty, which run_command tells apart from zero.
            const std::optional<std::size_t> seconds = whole_number(*value);
            if (!seconds) bad_usage("--time-limit の値「" + *value + "」は 0 以上の整数 (秒) にしてください。");
            line.time_limit = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
        } else {
            line.shard = parse_shard(*value);
        }
    }
    if (macros == 0) bad_usage("--macro でマクロ名を 1 つ以上指定してください。");
    return line;
}

// The Japanese and English halves describe the same options, so a change to one needs the same
// change in the other. Limits such as the three macros are plain text here and do not follow the
// code.
std::string help_text() {
    return "使い方: orvalde [フォルダー]\n"
           "ウィンドウを開きます。フォルダーを指定すると、そのフォルダーのブックが対象です\n"
           "(省略時: 現在のフォルダー)。\n"
           "\n"
           "使い方: orvalde run --macro 名前 [--macro 名前]… [オプション] [フォルダー | ファイル…]\n"
           "\n"
           "フォルダーのブック (.xls / .xlsx / .xlsm、名前順)、または指定したブックに、\n"
           "マクロブックのマクロを指定の順に実行し、上書き保存します。ウィンドウは使いません。\n"
           "フォルダーもファイルも指定しないときは、現在のフォルダーが対象です。\n"
           "\n"
           "  --macro 名前        実行するマクロ (3 つまで、指定の順に実行)\n"
           "  --sheet 名前        マクロの前に選ぶシート (省略時: 各ブックのアクティブなシート)\n"
           "  --engines N         ブックを分け合って並行に処理するエンジンの数 (省略時: 1、\n"
           "                      上限: コア数)。ブックの順番に依存するマクロや共通のファイルに\n"
           "                      書き込むマクロには 1 を使ってください\n"
           "  --keep-going        ブックが失敗しても次のブックに進む\n"
           "  --all-or-nothing    1 件でも失敗したら (中止したときも)、この実行で保存したブックを\n"
           "                      すべて実行前の状態に戻す\n"
           "  --dry-run           試し実行: ブックのコピーにマクロを実行し、フォルダーには何も書かない\n"
           "                      (変更の一覧はログの横に出る)\n"
           "  --time-limit 秒     1 ブックの制限時間 (0: なし、省略時: オプション設定の値)\n"
           "  --shard K/N         名前順の一覧の K 番目 (0 から数える) から N 件ごとのブックだけを処理\n"
           "  --help              この説明を表示\n"
           "\n"
           "終了コード: 0 すべてのブックが OK、1 失敗または中止、2 使い方の誤り\n"
           "\n"
           "使い方: orvalde undo [フォルダー]\n"
           "フォルダー (省略時: 現在のフォルダー) の最後の実行で保存したブックを、実行前の状態に\n"
           "戻します (ツール → 元に戻す と同じ)。実行のあとで変更されたブックは戻さずに表示します。\n"
           "終了コード: 0 すべて戻した (戻すものがない)、1 戻せないブックがある、2 使い方の誤り\n"
           "\n"
           "使い方: orvalde runs\n"
           "バックアップを残している実行を一覧にします (番号、日時、ブック数、元に戻したか、フォルダー)。\n"
           "\n"
           "使い方: orvalde macros\n"
           "マクロブックのマクロを、マクロ名の欄に入力する形で 1 行に 1 つ表示します。\n"
           "\n"
           "Usage: orvalde [FOLDER]\n"
           "Opens the window on the workbooks of FOLDER (default: the current folder).\n"
           "\n"
           "Usage: orvalde run --macro NAME [--macro NAME]... [options] [FOLDER | FILE...]\n"
           "\n"
           "Runs the macros of the macro book, in the order given, over the workbooks of\n"
           "FOLDER (.xls, .xlsx, .xlsm, sorted by name) or over the FILEs given, saving each\n"
           "in place; no window. Without FOLDER or FILE: the current folder.\n"
           "\n"
           "  --macro NAME        a macro to run (up to 3, run in the order given)\n"
           "  --sheet NAME        the sheet selected before the macros (default: each\n"
           "                      workbook's active sheet)\n"
           "  --engines N         engines sharing the workbooks side by side (default: 1,\n"
           "                      at most the processor cores); use 1 for macros that depend\n"
           "                      on the order of workbooks or write to a shared file\n"
           "  --keep-going        go on with the next workbook when one fails\n"
           "  --all-or-nothing    when any workbook fails (or the run is stopped), put back\n"
           "                      every workbook this run saved, so that it changes all or none\n"
           "  --dry-run           a trial: the macros run on copies of the workbooks and\n"
           "                      nothing in the folder is written (the changes are listed\n"
           "                      in the report beside the log)\n"
           "  --time-limit SECS   time limit per workbook (0: none; default: the options file's)\n"
           "  --shard K/N         only every N-th workbook of the sorted listing, starting at\n"
           "                      the K-th, counted from 0 (0/N ... N-1/N cover the listing)\n"
           "  --help              show this text\n"
           "\n"
           "Exit status: 0 every workbook OK, 1 a failure or a stop, 2 bad usage\n"
           "\n"
           "Usage: orvalde undo [FOLDER]\n"
           "Puts back the originals of the workbooks saved by the last run in FOLDER\n"
           "(default: the current folder), as Tools > Undo does; workbooks changed since\n"
           "that run are listed and left as they are.\n"
           "Exit status: 0 all put back (or nothing to undo), 1 some could not be, 2 bad usage\n"
           "\n"
           "Usage: orvalde runs\n"
           "Lists the runs whose backups are kept: number, date, workbooks, undone, folder.\n"
           "\n"
           "Usage: orvalde macros\n"
           "Lists the macros of the macro book, one a line, as a macro field takes them.\n";
}

std::vector<std::string> shard_of(const std::vector<std::string>& listing, Shard shard) {
    std::vector<std::string> part;
    // With five names, shard 1/2 takes positions 1 and 3, and shard 0/2 takes 0, 2 and 4. An index
    // past the end gives an empty list. The count must not be zero, or the loop would not advance;
    // parse_shard refuses that and the default is 1.
    for (std::size_t i = shard.index; i < listing.size(); i += shard.count) part.push_back(listing[i]);
    return part;
}

namespace {

// Files given outside the current folder ("../a.xlsx", an absolute path)
// make the folder that holds them all the run's: its backup then names each
// inside it, as undo requires.
void within_one_folder(RunTargets& targets) {
    // An empty list also returns here, so files.front() below has an element to look at.
    if (std::all_of(targets.run_list.begin(), targets.run_list.end(), names_inside)) return;
    std::vector<fs::path> files;
    for (const std::string& name : targets.run_list)
        files.push_back(fs::absolute(targets.working_folder / path_from_utf8(name)).lexically_normal());
    // Starts from the first file's folder and shortens it to what each further file shares. The
    // comparison goes by whole path components: /a/b/x.xlsx and /a/bc/y.xlsx share /a, not /a/b.
    // The paths were made absolute and normal beforehand, so no ".." is left to mislead it.
    fs::path common = files.front().parent_path();
    for (const fs::path& file : files) {
        fs::path shared;
        const fs::path folder = file.parent_path();
        for (auto x = common.begin(), y = folder.begin(); x != common.end() && y != folder.end() && *x == *y; ++x, ++y)
            shared /= *x;
        common = shared;
    }
    targets.working_folder = common;
    targets.run_list.clear();
    // The names are rebuilt relative to the new folder, in the order the files were given; with /a
    // as the folder, /a/b/x.xlsx becomes b/x.xlsx.
    for (const fs::path& file : files) targets.run_list.push_back(path_to_utf8(file.lexically_relative(common)));
}

}  // namespace

RunTargets command_targets(const CommandLine& line, const fs::path& current_folder, bool any_case) {
    RunTargets targets{current_folder, {}, {}};
    std::error_code ec;
    // Joining with an absolute path yields that path alone, so absolute arguments ignore the
    // current folder.
    const fs::path first = line.paths.empty() ? current_folder : current_folder / path_from_utf8(line.paths[0]);
    if (line.paths.size() <= 1 && fs::is_directory(first, ec)) {
        targets.working_folder = first;
        WorkbookListing listing = scan_workbooks(first, any_case);
        targets.run_list = std::move(listing.workbooks);
        targets.other_case = std::move(listing.other_case);
        // Shards are usually separate processes that each list the folder, so they must agree on
        // the order for their parts to be disjoint.
        std::sort(targets.run_list.begin(), targets.run_list.end());
        std::sort(targets.other_case.begin(), targets.other_case.end());
    } else {
        for (const std::string& name : line.paths) {
            const fs::path file = current_folder / path_from_utf8(name);
            // A folder given alone took the branch above, so one found here stands beside other
            // paths.
            if (fs::is_directory(file, ec))
                bad_usage("フォルダー「" + name + "」はほかのファイルと一緒には指定できません。");
            if (!fs::is_regular_file(file, ec)) bad_usage("「" + name + "」はフォルダーでもファイルでもありません。");
            const std::string file_name = path_to_utf8(file.filename());
            // True only for a name that fails solely because of its extension's case. With
            // any_case on, both calls ask the same question and this cannot fire.
            if (!is_workbook_name(file_name, any_case) && is_workbook_name(file_name, true))
                bad_usage("「" + name + "」は拡張子が大文字です。" + other_case_hint());
            if (!is_workbook_name(file_name, any_case))
                bad_usage("「" + name + "」はブック (.xls / .xlsx / .xlsm) ではありません。");
            targets.run_list.push_back(name);
        }
        within_one_folder(targets);
    }
    // Files given by name are not sorted, so for them the shard counts along the order on the
    // command line.
    if (line.shard) targets.run_list = shard_of(targets.run_list, *line.shard);
    return targets;
}

// Takes options by value, so the line's flags change this run's copy and not the caller's.
int run_command(const CommandLine& line, const fs::path& current_folder, ExcelHost& host, RunControl& control,
                const RunSettings& settings, RunOptions options, std::ostream& out, std::ostream& err,
                bool progress_bar) {
    RunTargets targets;
    try {
        targets = command_targets(line, current_folder, options.any_case_extensions);
    } catch (const UsageError& e) {
        err << e.what() << std::endl;
        return 2;
    }
    if (!targets.other_case.empty()) out << other_case_note(targets.other_case) << std::endl;
    // One engine unless the line asks for more, whatever the window's options
    // say: a script's run does not change with them.
    options.engines = std::min(line.engines, max_engines());
    if (options.engines < line.engines)
        err << "--engines " << line.engines << ": このコンピューターのコアは " << max_engines()
            << " 個なので、エンジン " << options.engines << " 個で実行します。" << std::endl;
    // The flag alone decides, so that a script's run does not change with the
    // window's options.
    options.keep_going = line.keep_going;
    options.all_or_nothing = line.all_or_nothing;
    if (line.time_limit) options.time_limit = *line.time_limit;
    // Shards of one folder work on disjoint workbooks side by side; the same
    // shard twice is still refused, and so are a whole run and an undo.
    if (line.shard && !options.lock_folder.empty())
        options.shard_lock_folder = options.lock_folder / ("shard-" + std::to_string(line.shard->index) + "-of-" +
                                                           std::to_string(line.shard->count));
    ProgressBar bar(out, err);
    // Hooked before options goes to the run, which is handed the options as they stand then.
    if (progress_bar) bar.hook(options.progress);

    // Built after targets is final, since it carries the shortened run list and the folder its
    // names are relative to.
    const RunRequest request{line.names, line.sheet_name, targets.run_list, targets.working_folder, settings};
    std::ostream& run_out = progress_bar ? bar.out() : out;
    std::ostream& run_err = progress_bar ? bar.err() : err;
    RunSummary summary;
    if (line.dry_run) {
        const Trial trial(request, host, control, options, run_out, run_err);
        summary = trial.summary();
        run_out << "試し実行: フォルダー「" << path_to_utf8(targets.working_folder)
                << "」のブックには何も書いていません（ブックのコピーに実行しました）。" << std::endl;
    } else {
        summary = controlled_run(request, host, control, options, run_out, run_err);
    }
    // The bar is cleared before the last flush, so it does not stay behind as the final line.
    bar.wipe();
    out.flush();
    return ended_well(summary) ? 0 : 1;
}

}  // namespace orvalde
