#include "core/restore.hpp"

#include "text/disk.hpp"
#include "text/utf8.hpp"

#include <random>
#include <system_error>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

// The newest run folder and its manifest. One whose manifest cannot be read
// is not passed over: an older run must not be undone in its place.
std::optional<std::pair<fs::path, Manifest>> newest_run(const fs::path& settings_folder) {
    const std::vector<RunFolder> runs = list_runs(settings_folder);
    if (runs.empty()) return std::nullopt;
    auto manifest = read_manifest(runs.back().path);
    if (!manifest)
        throw BackupError("バックアップフォルダー「" + path_to_utf8(runs.back().path) +
                          "」の記録を読めないため、元に戻せません。");
    return std::pair{runs.back().path, std::move(*manifest)};
}

bool pending(const ManifestEntry& entry) { return entry.state == EntryState::saved || entry.state == EntryState::kept; }

fs::path unused_beside(const fs::path& file) {
    std::random_device random;
    for (;;) {
        std::string name = ".";
        name += path_to_utf8(file.filename());
        name += ".orvalde-undo-" + std::to_string(random());
        fs::path candidate = file.parent_path() / path_from_utf8(name);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
}

// Copies the backup beside the workbook, checks the copy against the
// original's facts and renames it over the workbook. Returns "" or why not.
std::string put_back(const fs::path& backup, const fs::path& workbook, const FileFacts& original) {
    const fs::path beside = unused_beside(workbook);
    std::error_code error;
    auto failure = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        return "ブック「" + path_to_utf8(workbook) + "」を元に戻せません（" + why + "）。";
    };
    const std::optional<FileFacts> copied = copy_with_facts(backup, beside, error);
    if (!copied) return failure(failure_reason(error));
    if (*copied != original) return failure("バックアップ「" + path_to_utf8(backup) + "」の内容が記録と違います");
    sync_to_disk(beside);
    fs::rename(beside, workbook, error);
    if (error) return failure(failure_reason(error));
    sync_to_disk(workbook.parent_path());
    return {};
}

}  // namespace

std::optional<UndoableRun> undoable_run(const fs::path& settings_folder) {
    const auto run = newest_run(settings_folder);
    if (!run || run->second.undone) return std::nullopt;
    UndoableRun undoable{run->first, run->second.working_folder, 0};
    for (const auto& entry : run->second.entries)
        if (pending(entry)) ++undoable.workbooks;
    return undoable;
}

std::optional<RestoreResult> restore_last_run(const fs::path& settings_folder) {
    auto run = newest_run(settings_folder);
    if (!run || run->second.undone) return std::nullopt;
    auto& [folder, manifest] = *run;
    const fs::path working_folder = path_from_utf8(manifest.working_folder);
    RestoreResult result{folder, manifest.working_folder, 0, {}, {}};

    for (auto& entry : manifest.entries) {
        if (entry.state == EntryState::changed) result.changed_since.push_back(entry.workbook);
        if (!pending(entry)) continue;
        const fs::path workbook = working_folder / path_from_utf8(entry.workbook);
        std::error_code error;
        const std::optional<FileFacts> now = file_facts(workbook, error);
        if (now && *now == entry.original) {
            // Put back already (by an undo that could not record it) or never changed.
            entry.state = EntryState::restored;
            ++result.restored;
        } else if (now && entry.state == EntryState::saved && entry.saved && *now == *entry.saved) {
            const std::string failure =
                put_back(backup_path(folder, working_folder, entry.workbook), workbook, entry.original);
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

}  // namespace orvalde
