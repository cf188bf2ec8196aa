// The backups that make a run undoable, on disk: under the settings folder,
// `backups/<run>/` holds the originals of the workbooks that run saved (by
// their names relative to the working folder) and a manifest. Shared by the
// run's backup, the restore and the space bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvalde {

// A backup that cannot be made or read. what() is a complete Japanese
// message naming the folder (and the workbook) concerned.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error of the file call that has just failed, by errno (EIO when it
// says none).
std::error_code failed_call_error();

// Tells a changed file apart: its size and a 64-bit FNV-1a hash of its
// bytes. Nothing here needs to resist a forger, so no cryptographic hash.
struct FileFacts {
    std::uintmax_t size = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// The facts of the file's bytes; nullopt with `error` set when it cannot
// be read (missing included).
std::optional<FileFacts> file_facts(const std::filesystem::path& file, std::error_code& error);
// Copies `from` to a new file `to` with its permissions and modification
// time, and returns the facts of the bytes copied; nullopt with `error` set
// when reading or writing fails (no partial copy is left). Unlike
// std::filesystem::copy_file it tells a full disk as such.
std::optional<FileFacts> copy_with_facts(const std::filesystem::path& from, const std::filesystem::path& to,
                                         std::error_code& error);

// The file a save writes for a workbook: the one its symbolic link leads to.
std::filesystem::path written_file(const std::filesystem::path& workbook);
// A name beside `file` that nothing has yet, hidden, marked with `purpose`:
// where a new content is written before it is renamed over the file.
std::filesystem::path unused_beside(const std::filesystem::path& file, const std::string& purpose);

// Removes the copies that an undo or an apply cut short (the program was
// killed) left beside these workbooks' files; the caller holds the working
// folder's lock, so no copy of a process still at work is there.
void remove_copies_left_beside(const std::vector<std::filesystem::path>& workbooks);

// Where a workbook stands in a run's backup.
enum class EntryState {
    kept,       // original kept, its save not (yet) recorded
    saved,      // saved by the run: undoable
    restored,   // put back by an undo
    changed,    // changed after the run saved it: left alone by an undo
    restoring,  // being written back in place by an undo: a later undo finishes it
};

struct ManifestEntry {
    std::string workbook;  // UTF-8, as the run list names it (relative to the working folder)
    EntryState state = EntryState::kept;
    FileFacts original;
    std::optional<FileFacts> saved;
};

struct Manifest {
    std::string working_folder;  // UTF-8, absolute
    bool undone = false;
    std::vector<ManifestEntry> entries;
};

std::string format_manifest(const Manifest& manifest);
// nullopt when the text is not a manifest. A workbook with several lines
// takes its last one, in the place of its first.
std::optional<Manifest> parse_manifest(std::string_view text);

// The manifest of a run folder (manifest.tsv, UTF-8, tab-separated): written
// whole beside the old one and renamed over it, so that a reader sees the old
// or the new one, with one line per workbook. Reading gives nullopt when it
// is missing or unreadable.
std::error_code write_manifest(const std::filesystem::path& run_folder, const Manifest& manifest);
// Appends the workbook's line to the manifest, written out before it
// returns. A reader takes a workbook's last line, and ignores a last line
// without its line break (an append cut short).
std::error_code append_manifest_entry(const std::filesystem::path& run_folder, const ManifestEntry& entry);
std::optional<Manifest> read_manifest(const std::filesystem::path& run_folder);

// Whether a run list's name stays inside the working folder: relative, with
// no "..". Only such entries of a manifest are undone.
bool names_inside(const std::string& workbook);

// <settings folder>/backups
std::filesystem::path backups_folder(const std::filesystem::path& settings_folder);

// Where a workbook's original lies in a run folder: its name relative to the
// working folder; a name that leads out of it keeps its absolute path below
// `_outside`.
std::filesystem::path backup_path(const std::filesystem::path& run_folder, const std::filesystem::path& working_folder,
                                  const std::string& workbook);

// The run folders ("<number>_<date>-<time>"), oldest (lowest number) first.
struct RunFolder {
    std::uint64_t number = 0;
    std::filesystem::path path;
};
std::vector<RunFolder> list_runs(const std::filesystem::path& settings_folder);

// A run folder's mark that the run is all or nothing: a run cut short (its
// lock file left, held by nobody) must then be put back whole.
std::filesystem::path all_or_nothing_mark(const std::filesystem::path& run_folder);
// The folder's newest run when it is an all-or-nothing run that was cut
// short (the program killed) and not undone; nullopt otherwise.
std::optional<std::filesystem::path> cut_short_all_or_nothing(const std::filesystem::path& settings_folder,
                                                              const std::filesystem::path& working_folder);
// Whether a run ended without finishing: its lock file is left, held by nobody.
bool cut_short(const std::filesystem::path& run_folder);

// The lock a run holds in its folder while it goes on (see FileLock).
std::filesystem::path run_mark(const std::filesystem::path& run_folder);
// Whether the run of the folder is going on now: its lock is held.
bool run_in_progress(const std::filesystem::path& run_folder);
// The lock that orders the making and the removing of run folders.
std::filesystem::path backups_lock(const std::filesystem::path& settings_folder);

// Why a file operation failed, in Japanese.
std::string failure_reason(const std::error_code& error);

}  // namespace orvalde
