/*
 * Records what a run backed up in a tab-separated manifest inside the run's folder, and finds runs
 * again by those folders. write_manifest puts down the whole record, append_manifest_entry adds
 * single lines to it, and parse_manifest folds both into one entry per workbook, the later line
 * winning. The lock on the run mark tells a run still going from one cut short, and
 * cut_short_all_or_nothing joins that with the manifests to pick a run for a working folder.
 */
#include "core/backup_store.hpp"

#include "core/file_lock.hpp"
#include "core/workbooks.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <unordered_map>
#include <vector>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

// parse_manifest refuses a manifest whose first line is not exactly this.
constexpr std::string_view kHeader = "orvalde-backups\t1";
constexpr const char* kManifestName = "manifest.tsv";

// Tabs, line breaks and backslashes in a field, escaped.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Undoes escape in one pass from left to right, so a name holding a backslash and a t, written as
// two backslashes and a t, does not come back as a tab. A lone backslash at the end or an unknown
// escape gives nothing.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Gives at least one part, so callers may read the first unchecked; a text ending in the separator
// gives an empty last part. The parts point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be the number: 12a stops early and is refused, as are an overflow and an
    // empty text.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Fixed width, filled from the right: 255 gives 00000000000000ff.
std::string hex(std::uint64_t value) {
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xF];
    return out;
}

// Must stand in the order of EntryState's values: format_entry uses a state as the index, and
// parse_state turns the index back into a state.
constexpr std::string_view state_names[] = {"kept", "saved", "restored", "changed", "restoring"};

std::optional<EntryState> parse_state(std::string_view text) {
    for (std::size_t i = 0; i < std::size(state_names); ++i)
        if (state_names[i] == text) return static_cast<EntryState>(i);
    return std::nullopt;
}

std::optional<FileFacts> parse_facts(std::string_view size, std::string_view hash) {
    const auto s = parse_number<std::uintmax_t>(size);
    const auto h = parse_number<std::uint64_t>(hash, 16);
    if (!s || !h) return std::nullopt;
    return FileFacts{*s, *h};
}

}  // namespace

namespace {

// Two dashes stand in for the facts of a save when there are none, so that a line has the seven
// fields parse_manifest asks for. Escaping keeps tabs and line breaks in a name from adding fields
// or lines.
std::string format_entry(const ManifestEntry& e) {
    return "workbook\t" + std::string(state_names[static_cast<int>(e.state)]) + "\t" + std::to_string(e.original.size) +
           "\t" + hex(e.original.hash) + "\t" +
           (e.saved ? std::to_string(e.saved->size) + "\t" + hex(e.saved->hash) : "-\t-") + "\t" + escape(e.workbook) +
           "\n";
}

}  // namespace

std::string format_manifest(const Manifest& manifest) {
    std::string text(kHeader);
    text +=
        "\nworking_folder\t" + escape(manifest.working_folder) + "\nundone\t" + (manifest.undone ? "yes" : "no") + "\n";
    // Each entry ends with its own line break, so one appended later starts on a fresh line.
    for (const auto& e : manifest.entries) text += format_entry(e);
    return text;
}

// One malformed complete line refuses the whole manifest rather than giving a part of it. Entries
// keep the order in which their workbooks first appear: lines for A, B and A again give A with its
// later facts, then B.
std::optional<Manifest> parse_manifest(std::string_view text) {
    std::vector<std::string_view> lines = split(text, '\n');
    if (lines.empty() || lines.front() != kHeader) return std::nullopt;
    // After the last line break: nothing, or a line cut short by a crash
    // while it was appended, which never took effect.
    if (lines.size() > 1) lines.pop_back();
    Manifest manifest;
    // Holds positions and not pointers, because push_back may move the entries.
    std::unordered_map<std::string, std::size_t> index;  // workbook -> entry
    bool has_folder = false, has_undone = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> fields = split(lines[i], '\t');
        if (fields[0] == "working_folder" && fields.size() == 2) {
            const auto folder = unescape(fields[1]);
            if (!folder) return std::nullopt;
            manifest.working_folder = *folder;
            has_folder = true;
        } else if (fields[0] == "undone" && fields.size() == 2 && (fields[1] == "yes" || fields[1] == "no")) {
            manifest.undone = fields[1] == "yes";
            has_undone = true;
        } else if (fields[0] == "workbook" && fields.size() == 7) {
            ManifestEntry entry;
            const auto state = parse_state(fields[1]);
            const auto original = parse_facts(fields[2], fields[3]);
            const auto name = unescape(fields[6]);
            if (!state || !original || !name || name->empty()) return std::nullopt;
            // A dash is no number, so facts with only one half missing are refused by parse_facts.
            if (fields[4] != "-" || fields[5] != "-") {
                entry.saved = parse_facts(fields[4], fields[5]);
                if (!entry.saved) return std::nullopt;
            }
            entry.workbook = *name;
            entry.state = *state;
            entry.original = *original;
            // A workbook's later line replaces its earlier one in place.
            const auto [at, added] = index.try_emplace(entry.workbook, manifest.entries.size());
            if (added)
                manifest.entries.push_back(std::move(entry));
            else
                manifest.entries[at->second] = std::move(entry);
        } else {
            return std::nullopt;
        }
    }
    if (!has_folder || !has_undone) return std::nullopt;
    return manifest;
}

// Writes a new file beside the old one and renames it into place, so a failed write leaves the old
// manifest as it was. Both lie in the same folder, since a rename cannot cross file systems.
std::error_code write_manifest(const fs::path& run_folder, const Manifest& manifest) {
    const fs::path target = run_folder / kManifestName;
    const fs::path beside = run_folder / (std::string(kManifestName) + ".new");
    const std::string text = format_manifest(manifest);
    std::error_code error;
    {
        errno = 0;
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (out) out.close();
        // A failed step skips the later ones and leaves the stream failed, so this one test covers
        // opening, writing and closing.
        if (!out) error = failed_call_error();
    }
    if (!error) fs::rename(beside, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(beside, ignored);
    }
    return error;
}

// The manifest must have been written first: opening to append creates a missing file, and without
// the header parse_manifest refuses it.
std::error_code append_manifest_entry(const fs::path& run_folder, const ManifestEntry& entry) {
    const std::string line = format_entry(entry);
    errno = 0;
    std::ofstream out(run_folder / kManifestName, std::ios::binary | std::ios::app);
    if (out) out.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (out) out.close();
    if (!out) return failed_call_error();
    return {};
}

std::optional<Manifest> read_manifest(const fs::path& run_folder) {
    std::ifstream in(run_folder / kManifestName, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return parse_manifest(text);
}

// A .. part is refused even in a/../b.xlsx, which would end up inside. The root name is tested
// apart because on Windows C:b.xlsx has one and is still relative. Only the name is judged; links
// on disk are not looked at.
bool names_inside(const std::string& workbook) {
    const fs::path name = path_from_utf8(workbook);
    if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) return false;
    return std::none_of(name.begin(), name.end(), [](const fs::path& part) { return part == ".."; });
}

fs::path backups_folder(const fs::path& settings_folder) { return settings_folder / "backups"; }

fs::path backup_path(const fs::path& run_folder, const fs::path& working_folder, const std::string& workbook) {
    const fs::path name = path_from_utf8(workbook);
    const fs::path relative = name.lexically_normal();
    // Emptiness is tested first, because the first part of an empty path must not be read. A name
    // such as a/../b.xlsx is normalised to b.xlsx and stays directly in the run folder.
    if (!relative.empty() && relative.is_relative() && !relative.has_root_name() && *relative.begin() != "..")
        return run_folder / relative;
    // From /data/work, ../x/b.xlsx becomes /data/x/b.xlsx and is kept as _outside/data/x/b.xlsx.
    // An absolute name replaces the working folder when joined to it.
    return run_folder / "_outside" / fs::absolute(working_folder / name).lexically_normal().relative_path();
}

// A folder counts as a run if digits stand before its first underscore. Sorting by number puts 9_
// before 10_, which sorting by name would not. A missing backups folder gives an empty list.
std::vector<RunFolder> list_runs(const fs::path& settings_folder) {
    std::vector<RunFolder> runs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(backups_folder(settings_folder), error)) {
        std::error_code type_error;
        if (!entry.is_directory(type_error)) continue;
        const std::string name = path_to_utf8(entry.path().filename());
        const std::size_t mark = name.find('_');
        if (mark == std::string::npos) continue;
        if (const auto number = parse_number<std::uint64_t>(std::string_view(name).substr(0, mark)))
            runs.push_back({*number, entry.path()});
    }
    std::sort(runs.begin(), runs.end(), [](const RunFolder& a, const RunFolder& b) { return a.number < b.number; });
    return runs;
}

fs::path run_mark(const fs::path& run_folder) { return run_folder / "running.lock"; }

fs::path all_or_nothing_mark(const fs::path& run_folder) { return run_folder / "all-or-nothing"; }

// A mark that is there without its lock being held is taken as left by a run that stopped before
// its end.
bool cut_short(const fs::path& run_folder) {
    std::error_code error;
    return fs::exists(run_mark(run_folder), error) && !run_in_progress(run_folder);
}

// Only the newest run with a readable manifest for this working folder decides. If run 7 was cut
// short but run 8 of the same folder was not, the answer is none, and run 7 is not offered.
std::optional<fs::path> cut_short_all_or_nothing(const fs::path& settings_folder, const fs::path& working_folder) {
    // Both sides go through folder_key, and a relative folder is made absolute first, so that the
    // two are compared in the same form.
    const std::string key = folder_key(path_to_utf8(fs::absolute(working_folder)));
    const std::vector<RunFolder> runs = list_runs(settings_folder);
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        const auto manifest = read_manifest(run->path);
        if (!manifest || folder_key(manifest->working_folder) != key) continue;
        std::error_code error;
        if (!manifest->undone && fs::exists(all_or_nothing_mark(run->path), error) && cut_short(run->path))
            return run->path;
        return std::nullopt;
    }
    return std::nullopt;
}

bool run_in_progress(const fs::path& run_folder) { return lock_held(run_mark(run_folder)); }

// list_runs passes over this file, as it is no folder.
fs::path backups_lock(const fs::path& settings_folder) { return backups_folder(settings_folder) / ".lock"; }

std::string failure_reason(const std::error_code& error) {
    // The default condition maps a platform's own code to a portable one where there is a match,
    // so the comparisons below need not know the platform. EDQUOT, a used-up quota, has no
    // std::errc name and is compared by number; it is reported like a full disk.
    const std::error_condition condition = error.default_error_condition();
    if (condition == std::errc::no_space_on_device
#ifdef EDQUOT
        || (condition.category() == std::generic_category() && condition.value() == EDQUOT)
#endif
    )
        return "ディスクの空きが足りません";
    if (condition == std::errc::file_too_large) return "ファイルが大きすぎます";
    if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted ||
        condition == std::errc::read_only_file_system)
        return "書き込みが許可されていません";
    if (condition == std::errc::not_a_directory || condition == std::errc::file_exists)
        return "同じ名前のファイルがあるためフォルダーを作れません";
    if (condition == std::errc::no_such_file_or_directory) return "ファイルがありません";
    // Whatever has no wording above keeps the system's own message.
    return error.message();
}

}  // namespace orvalde
