#include "core/restore.hpp"

#include "core/workbooks.hpp"
#include "text/disk.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <fstream>
#include <random>
#include <system_error>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

// A run folder and its manifest are taken as the user left them, or not at all.
void check_own(const fs::path& run_folder) {
    for (const fs::path& path : {run_folder.parent_path(), run_folder, run_folder / "manifest.tsv"})
        if (const std::string why = not_own_reason(path); !why.empty())
            throw BackupError("バックアップ「" + path_to_utf8(path) + "」は使えないため、元に戻せません（" + why +
                              "）。");
}

// The run of the working folder an undo puts back, and its manifest: the
// newest, unless it is undone; then the one before it when that was cut
// short, so that a later run never leaves a run cut short without a way
// back. A run whose manifest cannot be read is not passed over: it may be
// the folder's, and an older run must not be undone in its place.
std::optional<std::pair<fs::path, Manifest>> run_to_undo(const fs::path& settings_folder,
                                                         const fs::path& working_folder) {
    const std::string key = folder_key(path_to_utf8(fs::absolute(working_folder)));
    const std::vector<RunFolder> runs = list_runs(settings_folder);
    bool newest = true;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        check_own(run->path);
        auto manifest = read_manifest(run->path);
        if (!manifest)
            throw BackupError("バックアップフォルダー「" + path_to_utf8(run->path) +
                              "」の記録を読めないため、元に戻せません。");
        if (folder_key(manifest->working_folder) != key) continue;
        if (!manifest->undone) {
            if (newest || cut_short(run->path)) return std::pair{run->path, std::move(*manifest)};
            return std::nullopt;
        }
        newest = false;
    }
    return std::nullopt;
}

bool pending(const ManifestEntry& entry) {
    return entry.state == EntryState::saved || entry.state == EntryState::kept || entry.state == EntryState::restoring;
}

// Writes `from`'s bytes over the file `to` itself, keeping the file: every
// name of it sees them. Returns "" or why not.
std::string overwrite(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!in || !out) return failure_reason(std::make_error_code(std::errc::permission_denied));
    out << in.rdbuf();
    out.close();
    if (!out) return failure_reason(std::make_error_code(std::errc::io_error));
    sync_to_disk(to);
    return {};
}

// Puts the backup back into the workbook's file: a copy is made beside it and
// checked against the original's facts, then renamed over it, or, for a file
// with other names, written into it. Returns "" or why not.
std::string put_back(const fs::path& backup, const fs::path& file, const FileFacts& original, bool in_place) {
    const fs::path beside = unused_beside(file, "undo");
    std::error_code error;
    auto failure = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        return "ブック「" + path_to_utf8(file) + "」を元に戻せません（" + why + "）。";
    };
    const std::optional<FileFacts> copied = copy_with_facts(backup, beside, error);
    if (!copied) return failure(failure_reason(error));
    if (*copied != original) return failure("バックアップ「" + path_to_utf8(backup) + "」の内容が記録と違います");
    if (in_place) {
        // The file keeps its owner and mode: only its bytes are written.
        if (const std::string why = overwrite(beside, file); !why.empty()) return failure(why);
        const std::optional<FileFacts> written = file_facts(file, error);
        if (!written || *written != original) return failure("書き戻した内容が元のファイルと違います");
        fs::remove(beside, error);
        return {};
    }
    // The workbook keeps its owner, group and mode, also when root undoes.
    if (const auto ownership = file_ownership(file)) give_ownership(beside, *ownership);
    sync_to_disk(beside);
    fs::rename(beside, file, error);
    if (error) return failure(failure_reason(error));
    sync_to_disk(file.parent_path());
    return {};
}

}  // namespace

std::optional<UndoableRun> undoable_run(const fs::path& settings_folder, const fs::path& working_folder) {
    const auto run = run_to_undo(settings_folder, working_folder);
    if (!run) return std::nullopt;
    UndoableRun undoable{run->first, run->second.working_folder, 0, cut_short(run->first)};
    for (const auto& entry : run->second.entries)
        if (pending(entry)) ++undoable.workbooks;
    return undoable;
}

namespace {

RestoreResult restore(const fs::path& folder, Manifest& manifest) {
    const fs::path run_folder = path_from_utf8(manifest.working_folder);
    if (!run_folder.is_absolute())
        throw BackupError("バックアップフォルダー「" + path_to_utf8(folder) + "」の記録の作業フォルダー「" +
                          manifest.working_folder + "」が絶対パスではないため、元に戻せません。");
    RestoreResult result{folder, manifest.working_folder, 0, {}, {}, {}, false};
    {
        std::vector<fs::path> workbooks;
        for (const auto& entry : manifest.entries)
            if (names_inside(entry.workbook)) workbooks.push_back(run_folder / path_from_utf8(entry.workbook));
        remove_copies_left_beside(workbooks);
    }

    for (auto& entry : manifest.entries) {
        if (entry.state == EntryState::changed) result.changed_since.push_back(entry.workbook);
        if (!pending(entry)) continue;
        // A run writes only inside its folder; an entry that names a file
        // elsewhere was not written by one, and nothing is written for it.
        if (!names_inside(entry.workbook)) {
            result.refused.push_back("「" + entry.workbook + "」はフォルダー「" + manifest.working_folder +
                                     "」の中のブックではないため、戻しません。");
            continue;
        }
        const fs::path file = written_file(run_folder / path_from_utf8(entry.workbook));
        std::error_code error;
        const std::optional<FileFacts> now = file_facts(file, error);
        const bool as_saved = now && entry.saved && *now == *entry.saved;
        if (now && *now == entry.original) {
            // Put back already (by an undo that could not record it) or never changed.
            entry.state = EntryState::restored;
            ++result.restored;
        } else if (entry.state == EntryState::restoring || (entry.state == EntryState::saved && as_saved)) {
            // A file with other names is written in place, and marked first:
            // cut short, it is neither as saved nor as it was, and a later
            // undo must still finish it.
            const std::optional<FileIdentity> identity = file_identity(file);
            const bool in_place = identity && identity->links > 1;
            if (in_place && entry.state != EntryState::restoring) {
                entry.state = EntryState::restoring;
                if (const std::error_code mark_error = append_manifest_entry(folder, entry)) {
                    entry.state = EntryState::saved;
                    result.failed.push_back("ブック「" + path_to_utf8(file) + "」を元に戻せません（" +
                                            failure_reason(mark_error) + "）。");
                    continue;
                }
            }
            const std::string failure = put_back(backup_path(folder, run_folder, entry.workbook), file, entry.original,
                                                 in_place || entry.state == EntryState::restoring);
            if (!failure.empty()) {
                result.failed.push_back(failure);
                continue;
            }
            entry.state = EntryState::restored;
            ++result.restored;
        } else {
            entry.state = EntryState::changed;
            result.changed_since.push_back(entry.workbook);
        }
    }
    manifest.undone = result.failed.empty();
    if (const std::error_code error = write_manifest(folder, manifest)) {
        // Harmless: an undo repeated finds the restored workbooks as they were.
        result.failed.push_back("バックアップフォルダー「" + path_to_utf8(folder) + "」に記録を書けません（" +
                                failure_reason(error) + "）。");
    }
    return result;
}

}  // namespace

std::optional<RestoreResult> restore_last_run(const fs::path& settings_folder, const fs::path& working_folder) {
    auto run = run_to_undo(settings_folder, working_folder);
    if (!run) return std::nullopt;
    RestoreResult result = restore(run->first, run->second);
    try {
        const auto next = run_to_undo(settings_folder, working_folder);
        result.earlier_cut_short = next && cut_short(next->first);
    } catch (const BackupError&) {
        // Said by the next undo.
    }
    return result;
}

std::optional<RestoreResult> restore_run(const fs::path& backup_folder) {
    check_own(backup_folder);
    auto manifest = read_manifest(backup_folder);
    if (!manifest)
        throw BackupError("バックアップフォルダー「" + path_to_utf8(backup_folder) +
                          "」の記録を読めないため、元に戻せません。");
    if (manifest->undone) return std::nullopt;
    return restore(backup_folder, *manifest);
}

CutShortRun finish_cut_short_run(const fs::path& settings_folder, const fs::path& working_folder) {
    if (const auto all_or_nothing = cut_short_all_or_nothing(settings_folder, working_folder)) {
        const auto result = restore_run(*all_or_nothing);
        if (!result) return {};
        return {
            "前回の実行（1 件でも失敗したら保存したブックをすべて元に戻す）は途中で終わっていたため、その実行で"
            "保存したブックを元に戻しました: " +
                restore_report(*result),
            !result->failed.empty()};
    }
    std::optional<UndoableRun> run;
    try {
        run = undoable_run(settings_folder, working_folder);
    } catch (const BackupError&) {
        return {};  // said when the user undoes
    }
    if (!run || !run->cut_short || run->workbooks == 0) return {};
    return {"前回の実行は途中で終わっています。その実行で保存した " + std::to_string(run->workbooks) +
                " 件のブックは、「元に戻す」で実行前の状態に戻せます。\nフォルダー: " + run->working_folder,
            false};
}

std::string restore_report(const RestoreResult& result) {
    std::string text = std::to_string(result.restored) + " 件のブックを実行前の状態に戻しました。";
    if (!result.changed_since.empty()) {
        text +=
            "\n\n次のブックは実行のあとで変更されているため、戻していません。元のファイルはバックアップフォルダー「" +
            path_to_utf8(result.folder) + "」にあります。";
        for (const auto& workbook : result.changed_since) text += "\n・" + workbook;
    }
    if (!result.failed.empty()) {
        text += "\n\n次のブックは戻せませんでした。もう一度「元に戻す」を選ぶと、やり直します。";
        for (const auto& message : result.failed) text += "\n・" + message;
    }
    if (!result.refused.empty()) {
        text += "\n\nバックアップの記録の次の行は、実行したフォルダーの外を指すため、何も書いていません。";
        for (const auto& message : result.refused) text += "\n・" + message;
    }
    if (result.earlier_cut_short)
        text +=
            "\n\nその前の実行は途中で終わっていました。もう一度「元に戻す」を選ぶと、その実行で保存したブックも戻します。";
    return text;
}

}  // namespace orvalde
