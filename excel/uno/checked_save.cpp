/*
 * Puts a check around the engine's save of a workbook and turns its outcome into messages for the
 * user. keep_before_save must run before the engine writes, because the original it returns is
 * what read_original_ahead reads and what check_after_save compares with and restores from.
 * Trouble with keeping or restoring, and damage found, end in ExcelError, while a package that
 * cannot be read gives an empty result. The remaining functions read an .xls, compare its stored
 * values, and compare sheet names after loading.
 */
#include "excel/uno/checked_save.hpp"

#include "excel/excel_host.hpp"
#include "excel/save_check/inventory.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/save_check.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_values.hpp"

#include <system_error>

namespace orvalde::uno {

namespace {

std::string book(const std::string& path) { return "ブック「" + path + "」"; }

// Wider than is_checked alone: it lets .xls in as well, which read_original_ahead leaves out.
bool checked(const std::string& path) { return save_check::is_checked(path) || save_check::is_xls(path); }

}  // namespace

std::optional<save_check::KeptOriginal> keep_before_save(const std::string& workbook,
                                                         const std::filesystem::path& private_dir) {
    // Without a file there is nothing to keep; the engine's save says why it fails.
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as having no
    // file.
    if (!checked(workbook) || !std::filesystem::exists(workbook, ec)) return std::nullopt;
    try {
        auto kept = save_check::KeptOriginal::keep(workbook, private_dir);
        // Looks at the kept original before any save starts, so refusing here leaves the workbook
        // as it was.
        if (const auto hazards = save_check::save_hazards(kept.source()); !hazards.empty())
            throw ExcelError(book(workbook) +
                             "は、表計算エンジン (LibreOffice) では保存が終わらないため保存しません（" +
                             save_check::describe(hazards) + "）。ファイルは元のままです。");
        return kept;
    } catch (const save_check::KeepError& e) {
        throw ExcelError(std::string(e.what()) + "。保存していません。");
    }
}

// Returns normally only when there are no findings. A KeepError's own text goes to the user
// unchanged, as it tells of a different failure than damage found.
void check_after_save(const save_check::KeptOriginal& original, const save_check::EngineState& engine,
                      const save_check::XlsFacts* saved_xls, const save_check::CheckReading* read_ahead) {
    std::vector<save_check::Finding> findings;
    try {
        findings = save_check::check_or_restore(original, &engine, saved_xls, read_ahead);
    } catch (const save_check::KeepError& e) {
        throw ExcelError(e.what());
    }
    if (!findings.empty())
        throw ExcelError(book(original.workbook().string()) +
                         "は、表計算エンジン (LibreOffice) で保存すると次の内容が壊れるため、元の内容に戻しました: " +
                         save_check::describe(findings) + "。");
}

std::future<save_check::CheckReading> read_original_ahead(const save_check::KeptOriginal& original) {
    // The default future has no shared state, so the caller must test valid() before calling
    // get().
    if (!save_check::is_checked(original.workbook())) return {};
    try {
        // launch::async demands a real thread, and std::async throws system_error when none can be
        // started. The lambda holds `original` by reference, and an exception from the reading
        // surfaces at get().
        return std::async(std::launch::async, [&original] { return save_check::read_for_check(original.source()); });
    } catch (const std::system_error&) {
        return {};
    }
}

std::optional<save_check::XlsFacts> read_xls_file(const std::filesystem::path& path) {
    try {
        return save_check::read_xls_facts(path);
    } catch (const save_check::PackageError&) {
        return std::nullopt;
    }
}

// An empty list of differences means the file stores what the engine held.
bool stored_values_differ(const save_check::XlsFacts& saved, const save_check::EngineState& engine) {
    return !save_check::stored_value_differences(engine, saved).empty();
}

std::optional<std::string> sheets_changed_by_loading(const std::string& path, const std::vector<std::string>& loaded,
                                                     const std::vector<std::string>* in_file) {
    if (!checked(path)) return std::nullopt;
    std::vector<std::string> names;
    if (!in_file) {
        try {
            names = save_check::sheet_names(std::filesystem::path(path));
        } catch (const save_check::PackageError&) {
            // Without the file's own names there is nothing to compare, so the workbook is not
            // refused on that ground.
            return std::nullopt;
        }
        // From here both cases share one path; the pointer refers to the local `names`, which
        // lives until the return.
        in_file = &names;
    }
    const auto changes = save_check::sheet_differences(*in_file, loaded);
    if (changes.empty()) return std::nullopt;
    return book(path) + "は、表計算エンジン (LibreOffice) で読み込むとシートが変わるため処理しません（" +
           save_check::describe(changes) + "）。ファイルは元のままです。";
}

}  // namespace orvalde::uno
