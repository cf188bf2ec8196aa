#include "core/run_backup.hpp"

#include "core/workbooks.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <unordered_map>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

std::string local_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) == 0) return "0";
    return text;
}

std::string run_folder_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return digits + "_" + local_timestamp();
}

std::string quoted(const fs::path& p) { return "「" + path_to_utf8(p) + "」"; }

// Removes a backup file and the folders above it that it leaves empty, up
// to the run folder.
void remove_backup_file(const fs::path& file, const fs::path& run_folder) {
    std::error_code ignored;
    fs::remove(file, ignored);
    for (fs::path folder = file.parent_path();
         folder != run_folder && folder.native().size() > run_folder.native().size(); folder = folder.parent_path())
        if (!fs::remove(folder, ignored)) break;  // not empty
}

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code size_error;
        if (it->is_regular_file(size_error)) {
            const std::uintmax_t size = it->file_size(size_error);
            if (!size_error) total += size;
        }
    }
    return total;
}

}  // namespace

RunBackup::RunBackup(const fs::path& settings_folder, const fs::path& working_folder, EngineSave engine_save)
    : working_folder_(fs::absolute(working_folder)), engine_save_(engine_save) {
    const fs::path backups = backups_folder(settings_folder);
    auto fail = [](const fs::path& folder, const std::error_code& error) {
        return BackupError("バックアップフォルダー" + quoted(folder) +
                           "にバックアップを作れないため、実行を中止しました（" + failure_reason(error) +
                           "）。ブックは変更していません。");
    };
    std::error_code error = make_private_folder(backups);
    if (error) throw fail(backups, error);
    // The folder is made and marked as going on before any program prunes.
    std::unique_ptr<FileLock> making;
    try {
        making = FileLock::take(backups_lock(settings_folder), true);
    } catch (const std::system_error& e) {
        throw fail(backups, e.code());
    }
    const std::vector<RunFolder> runs = list_runs(settings_folder);
    // Numbered after the newest run, so that the order of runs does not
    // depend on the clock; a number taken meanwhile by another run is skipped.
    for (std::uint64_t number = runs.empty() ? 1 : runs.back().number + 1;; ++number) {
        folder_ = backups / run_folder_name(number);
        if (fs::create_directory(folder_, error)) {
            std::error_code ignored;  // inside the user's own backups folder anyway
            fs::permissions(folder_, fs::perms::owner_all, ignored);
            break;
        }
        if (error) throw fail(folder_, error);
    }
    manifest_.working_folder = path_to_utf8(working_folder_);
    std::error_code write_error = write_manifest(folder_, manifest_);
    if (!write_error) {
        try {
            mark_ = FileLock::take(run_mark(folder_), false);
            if (!mark_) write_error = std::make_error_code(std::errc::device_or_resource_busy);
        } catch (const std::system_error& e) {
            write_error = e.code();
        }
    }
    if (write_error) {
        mark_.reset();
        fs::remove_all(folder_, error);
        throw fail(folder_, write_error);
    }
}

RunBackup::~RunBackup() {
    try {
        finish();
    } catch (const BackupError&) {
        // The run already ended with an error of its own.
    }
}

void RunBackup::keep_original(const std::string& workbook) {
    const std::lock_guard lock(mutex_);
    const auto& entries = manifest_.entries;
    if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.workbook == workbook; })) return;
    const fs::path source = working_folder_ / path_from_utf8(workbook);
    const fs::path backup = backup_path(folder_, working_folder_, workbook);
    auto fail = [&](const std::error_code& error) {
        remove_backup_file(backup, folder_);
        return BackupError("ブック「" + workbook + "」のバックアップをフォルダー" + quoted(folder_) +
                           "に作れないため、実行を中止しました（" + failure_reason(error) +
                           "）。このブックは保存していません。");
    };

    std::error_code error;
    // Removed under the run (by hand, or by a program that did not see it
    // going on): made anew, it would hold only part of the run.
    if (!fs::exists(folder_ / "manifest.tsv", error)) {
        throw BackupError("バックアップフォルダー" + quoted(folder_) +
                          "が実行中に消えたため、実行を中止しました。ブック「" + workbook +
                          "」は保存していません。それまでに保存したブックは元に戻せません。");
    }
    if ((error = make_private_folder(backup.parent_path()))) throw fail(error);
    bool linked = false;
    std::error_code type_error;
    if (engine_save_ == EngineSave::replaces_file && fs::is_regular_file(fs::symlink_status(source, type_error))) {
        std::error_code link_error;  // another file system, or none that links: copied below
        fs::create_hard_link(source, backup, link_error);
        linked = !link_error;
    }
    const std::optional<FileFacts> original =
        linked ? file_facts(backup, error) : copy_with_facts(source, backup, error);
    if (!original) throw fail(error);

    manifest_.entries.push_back({workbook, EntryState::kept, *original, std::nullopt});
    linked_.push_back(linked);
    if (const std::error_code write_error = append(manifest_.entries.back())) {
        manifest_.entries.pop_back();
        linked_.pop_back();
        throw fail(write_error);
    }
}

void RunBackup::record_saved(const std::string& workbook) {
    const std::lock_guard lock(mutex_);
    auto& entries = manifest_.entries;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.workbook == workbook; });
    if (it == entries.end() || it->state != EntryState::kept) return;
    const std::size_t index = static_cast<std::size_t>(it - entries.begin());
    const fs::path source = working_folder_ / path_from_utf8(workbook);
    const fs::path backup = backup_path(folder_, working_folder_, workbook);
    std::error_code error;
    if (linked_[index] && fs::equivalent(source, backup, error)) {
        remove_backup_file(backup, folder_);
        entries.erase(it);
        linked_.erase(linked_.begin() + static_cast<std::ptrdiff_t>(index));
        write();
        throw BackupError("ブック「" + workbook +
                          "」は保存で元のファイルがそのまま書き換えられたため、元の内容をバックアップフォルダー" +
                          quoted(folder_) + "に残せませんでした。実行を中止しました。");
    }
    // Unreadable now: saved all the same, so its original stays; an undo
    // lists it instead of overwriting it.
    const std::optional<FileFacts> saved = file_facts(source, error);
    if (saved && *saved == it->original) {
        // Saved as it was: nothing to undo. The manifest keeps its line as
        // kept until finish() drops it; an undo meanwhile finds the workbook
        // as it was and needs no backup for it.
        remove_backup_file(backup, folder_);
        entries.erase(it);
        linked_.erase(linked_.begin() + static_cast<std::ptrdiff_t>(index));
        return;
    }
    it->state = EntryState::saved;
    it->saved = saved;
    if (const std::error_code write_error = append(*it)) throw write_failure(write_error);
}

void RunBackup::finish() {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    auto& entries = manifest_.entries;
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].state != EntryState::kept) continue;
        std::error_code error;
        const auto now = file_facts(working_folder_ / path_from_utf8(entries[i].workbook), error);
        if (!now || *now != entries[i].original) {
            entries[i].state = EntryState::saved;
            entries[i].saved = now;
            continue;
        }
        remove_backup_file(backup_path(folder_, working_folder_, entries[i].workbook), folder_);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        linked_.erase(linked_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (entries.empty()) {
        mark_.reset();  // Windows removes no file that is open
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        return;
    }
    // A folder gone meanwhile is not made anew by the manifest's writing:
    // lost_originals() tells.
    std::error_code error;
    if (fs::exists(folder_, error)) write();
    mark_.reset();
    fs::remove(run_mark(folder_), error);
}

std::vector<std::string> RunBackup::lost_originals() const {
    std::vector<std::string> lost;
    for (const auto& entry : manifest_.entries) {
        if (entry.state != EntryState::saved) continue;
        std::error_code error;
        const fs::path backup = backup_path(folder_, working_folder_, entry.workbook);
        const std::uintmax_t size = fs::file_size(backup, error);
        if (error || size != entry.original.size) lost.push_back(entry.workbook);
    }
    return lost;
}

BackupError RunBackup::write_failure(const std::error_code& error) const {
    return BackupError("バックアップフォルダー" + quoted(folder_) + "に記録を書けません（" + failure_reason(error) +
                       "）。");
}

void RunBackup::write() {
    if (const std::error_code error = write_manifest(folder_, manifest_)) throw write_failure(error);
    rewrite_ = false;
}

std::error_code RunBackup::append(const ManifestEntry& entry) {
    // After a failed append the manifest may end in part of a line, which a
    // further line would turn into a bad one: written whole again instead.
    if (rewrite_) {
        const std::error_code error = write_manifest(folder_, manifest_);
        if (!error) rewrite_ = false;
        return error;
    }
    const std::error_code error = append_manifest_entry(folder_, entry);
    if (error) rewrite_ = true;
    return error;
}

std::vector<fs::path> prune_backups(const fs::path& settings_folder, const BackupLimits& limits) {
    std::unique_ptr<FileLock> pruning;
    try {
        pruning = FileLock::take(backups_lock(settings_folder), true);
    } catch (const std::system_error&) {
        return {};  // no backups folder, or none that can be locked: nothing is removed
    }
    const std::vector<RunFolder> runs = list_runs(settings_folder);
    if (runs.empty()) return {};
    std::vector<std::uintmax_t> sizes;
    std::uintmax_t total = 0;
    for (const auto& run : runs) total += sizes.emplace_back(folder_bytes(run.path));

    // Runs going on, the newest, and each working folder's runs that an undo
    // can reach: its last run and, behind runs undone, runs cut short.
    std::vector<bool> kept(runs.size(), false);
    kept.back() = true;
    std::unordered_map<std::string, std::vector<std::size_t>> of_folder;  // oldest first
    std::vector<bool> undone(runs.size(), false);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (run_in_progress(runs[i].path)) {
            kept[i] = true;
            continue;
        }
        if (const auto manifest = read_manifest(runs[i].path)) {
            of_folder[folder_key(manifest->working_folder)].push_back(i);
            undone[i] = manifest->undone;
        }
    }
    for (const auto& [folder, indices] : of_folder) {
        kept[indices.back()] = true;
        for (auto i = indices.rbegin() + 1; i != indices.rend(); ++i) {
            if (undone[*i]) continue;
            if (!cut_short(runs[*i].path)) break;
            kept[*i] = true;
        }
    }

    std::vector<fs::path> removed;
    const std::size_t keep = std::max<std::size_t>(limits.keep_runs, 1);
    for (std::size_t oldest = 0; oldest < runs.size(); ++oldest) {
        if (runs.size() - removed.size() <= keep && total <= limits.max_bytes) break;
        if (kept[oldest]) continue;
        std::error_code error;
        fs::remove_all(runs[oldest].path, error);
        if (error) continue;
        removed.push_back(runs[oldest].path);
        total -= sizes[oldest];
    }
    return removed;
}

}  // namespace orvalde
