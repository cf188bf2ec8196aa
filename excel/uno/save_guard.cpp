#include "excel/uno/save_guard.hpp"

#include "excel/excel_host.hpp"
#include "excel/save_check/inventory.hpp"
#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/save_check.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_values.hpp"
#include "excel/uno/engine_state.hpp"
#include "excel/uno/workbook_files.hpp"

#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace orvalde::uno {

namespace {

namespace fs = std::filesystem;
using save_check::EngineState;
using save_check::KeptOriginal;
using save_check::XlsFacts;

std::string book(const std::string& path) { return "ブック「" + path + "」"; }

// When the engine renamed, dropped or added a sheet on loading, what to tell the user.
std::optional<std::string> sheets_changed(const std::string& path, const std::vector<std::string>& in_file,
                                          const std::vector<std::string>& loaded) {
    const auto changes = save_check::sheet_differences(in_file, loaded);
    if (changes.empty()) return std::nullopt;
    return book(path) + "は、表計算エンジン (LibreOffice) で読み込むとシートが変わるため処理しません（" +
           save_check::describe(changes) + "）。ファイルは元のままです。";
}

// The workbook's bytes before the save; nullopt without a file (the engine's
// save says why it fails).
std::optional<KeptOriginal> keep(const std::string& path, const fs::path& private_dir) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    try {
        return KeptOriginal::keep(path, private_dir);
    } catch (const save_check::KeepError& e) {
        throw ExcelError(std::string(e.what()) + "。保存していません。");
    }
}

// The check's findings as the user is told them.
template <class F>
void checked(const KeptOriginal& original, F&& check_or_restore) {
    std::vector<save_check::Finding> findings;
    try {
        findings = check_or_restore();
    } catch (const save_check::KeepError& e) {
        throw ExcelError(e.what());
    }
    if (!findings.empty())
        throw ExcelError(book(original.workbook().string()) +
                         "は、表計算エンジン (LibreOffice) で保存すると次の内容が壊れるため、元の内容に戻しました: " +
                         save_check::describe(findings) + "。");
}

class PackageGuard final : public SaveGuard {
public:
    explicit PackageGuard(std::string path) : path_(std::move(path)) {}

    void check_load(const Model& model, const Reader& /*reader*/) override {
        std::vector<std::string> in_file;
        try {
            in_file = save_check::sheet_names(fs::path(path_));
        } catch (const save_check::PackageError&) {
            return;
        }
        if (auto changed = sheets_changed(path_, in_file, sheet_names_of(model))) throw ExcelError(*changed);
    }

    void before_store(const Model& model, const Reader& reader, const fs::path& private_dir) override {
        read_ahead_ = {};
        original_ = keep(path_, private_dir);
        if (!original_) return;
        if (const auto hazards = save_check::save_hazards(original_->source()); !hazards.empty()) {
            original_.reset();
            throw ExcelError(book(path_) + "は、表計算エンジン (LibreOffice) では保存が終わらないため保存しません（" +
                             save_check::describe(hazards) + "）。ファイルは元のままです。");
        }
        // The original is read while the engine saves; without a thread, at the check.
        try {
            read_ahead_ = std::async(std::launch::async,
                                     [source = original_->source()] { return save_check::read_for_check(source); });
        } catch (const std::system_error&) {
        }
        held_ = engine_state(model, reader, CellsRead::none);
    }

    void check() override {
        if (!original_) return;
        const auto read = read_ahead_.valid() ? read_ahead_.get() : save_check::read_for_check(original_->source());
        checked(*original_, [&] { return save_check::check_or_restore(*original_, held_, read); });
    }

private:
    std::string path_;
    std::optional<KeptOriginal> original_;
    std::future<save_check::CheckReading> read_ahead_;  // ends before original_ goes
    EngineState held_;
};

std::optional<XlsFacts> read_xls(const fs::path& path) {
    try {
        return save_check::read_xls_facts(path);
    } catch (const save_check::PackageError&) {
        return std::nullopt;
    }
}

class XlsGuard final : public SaveGuard {
public:
    explicit XlsGuard(std::string path) : path_(std::move(path)) {}

    // The file is read once, for its sheets and its stored results here and
    // for what its saves keep.
    void check_load(const Model& model, const Reader& reader) override {
        loaded_stamp_ = stamp_of(path_);
        loaded_ = read_xls(path_);
        if (!loaded_) return;
        const auto names = sheet_names_of(model);
        auto changed = sheets_changed(path_, save_check::sheet_names(*loaded_), names);
        if (!changed) changed = results_changed_by_loading(model, reader, path_, *loaded_, names);
        if (changed) throw ExcelError(*changed);
    }

    void before_store(const Model& model, const Reader& reader, const fs::path& private_dir) override {
        if (loaded_) fit_print_areas(model, *loaded_);
        saved_.reset();
        stored_again_ = false;
        original_ = keep(path_, private_dir);
        if (!original_) return;
        // The file as loaded is the original, unless a macro stored it since.
        as_loaded_ = loaded_ && stamp_of(path_) == loaded_stamp_;
        if (!as_loaded_) {
            try {
                original_facts_ = save_check::read_xls_facts(original_->source(), false);
            } catch (const save_check::PackageError&) {
                original_facts_.reset();
            }
        }
        // The values are read once the file is saved, where the check needs them.
        held_ = engine_state(model, reader, loaded_ ? CellsRead::none : CellsRead::all);
    }

    // An .xls stores each formula's result. Results the engine loaded from
    // the file and did not calculate itself may be written wrong (a text as
    // 0); then it calculates every formula and saves again.
    bool store_again(const Model& model, const Reader& reader, const fs::path& file) override {
        if (!original_ || stored_again_) return false;
        saved_ = read_xls(file);
        if (!saved_) return false;
        if (loaded_) held_ = values_to_check(model, reader, held_.sheet_names, *loaded_, *saved_);
        if (save_check::stored_value_differences(held_, *saved_).empty()) return false;
        if (loaded_) held_ = engine_state(model, reader, CellsRead::all, nullptr, &held_.sheet_names);
        held_ = recalculated(model, reader, held_);
        stored_again_ = true;
        file_ = file;
        return true;
    }

    void check() override {
        if (!original_) return;
        if (stored_again_) saved_ = read_xls(file_);
        checked(*original_, [&] {
            return save_check::check_or_restore(*original_, held_, as_loaded_ ? loaded_ : original_facts_,
                                                std::move(saved_));
        });
    }

private:
    std::string path_;
    std::optional<XlsFacts> loaded_;  // as the engine loaded it, with its cells
    FileStamp loaded_stamp_;
    std::optional<KeptOriginal> original_;
    bool as_loaded_ = false;                  // the original is the file as loaded
    std::optional<XlsFacts> original_facts_;  // else, as read before the save
    EngineState held_;
    std::optional<XlsFacts> saved_;
    bool stored_again_ = false;
    fs::path file_;
};

}  // namespace

std::unique_ptr<SaveGuard> make_save_guard(const std::string& path) {
    if (save_check::is_xls(path)) return std::make_unique<XlsGuard>(path);
    if (save_check::is_checked(path)) return std::make_unique<PackageGuard>(path);
    return nullptr;
}

}  // namespace orvalde::uno
