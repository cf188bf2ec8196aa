/*
 * Holds a workbook's bytes across the engine's save and decides whether that save may stand. The
 * original is captured before the save, in memory, in a file of its own or as a copy adopted from
 * elsewhere. Afterwards the check_or_restore overloads carry over what the save dropped, then
 * compare the saved file with the kept bytes and, when given an EngineState, with what the engine
 * held. An empty list of findings leaves the saved file in place; any finding puts the original
 * back through Replacement. Carrying over has to come before the check, which would otherwise
 * report content that can still be put back.
 */
#include "excel/save_check/kept_original.hpp"

#include "excel/save_check/carry_over.hpp"
#include "excel/save_check/inventory.hpp"
#include "excel/save_check/replacement.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_values.hpp"
#include "text/utf8.hpp"

#include <fstream>
#include <random>
#include <system_error>
#include <utility>

namespace orvalde::save_check {

namespace {

// The name is tested but not reserved, so the copy made under it must refuse an existing file;
// keep() does, since copy_file without options fails on one.
std::filesystem::path unique_beside(const std::filesystem::path& folder, const std::string& stem) {
    std::random_device rd;
    for (;;) {
        auto p = folder / path_from_utf8(stem + "-" + std::to_string(rd()));
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) return p;
    }
}

// Copies a kept copy to the new file; throws KeepError.
void fs_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) || ec)
        throw KeepError(ec ? ec.message() : "控えをコピーできません");
}

}  // namespace

KeptOriginal KeptOriginal::keep(const std::filesystem::path& workbook, const std::filesystem::path& spill_folder,
                                std::uintmax_t memory_limit) {
    auto fail = [&](const std::string& why) -> KeepError {
        return KeepError("「" + path_to_utf8(workbook) + "」の保存前の内容を控えられません: " + why);
    };
    KeptOriginal k;
    k.workbook_ = workbook;
    std::error_code ec;
    const auto size = std::filesystem::file_size(workbook, ec);
    if (ec) throw fail(ec.message());
    k.perms_ = std::filesystem::status(workbook).permissions();
    k.mtime_ = std::filesystem::last_write_time(workbook, ec);
    // A workbook of exactly memory_limit bytes still goes into memory. This branch sets copy_ and
    // leaves bytes_ empty, and an empty copy_ is what in_memory() goes by.
    if (size > memory_limit) {
        const auto copy = unique_beside(spill_folder, "kept-" + path_to_utf8(workbook.filename()));
        if (!std::filesystem::copy_file(workbook, copy, ec) || ec) throw fail(ec.message());
        k.copy_ = copy;
        k.own_copy_ = true;
        return k;
    }
    std::ifstream in(workbook, std::ios::binary);
    k.bytes_.resize(static_cast<std::size_t>(size));
    // A file that got shorter since its size was taken ends this read early and throws, so a
    // buffer padded with zeros is never kept as the original.
    if (!in.read(k.bytes_.data(), static_cast<std::streamsize>(size))) throw fail("読み込みに失敗しました");
    return k;
}

// Permissions and modification time come from the copy, not the workbook, and restore() applies
// them. If the status cannot be read, perms_ is unknown and the workbook keeps its own
// permissions. own_copy_ stays false, so the destructor leaves the copy alone.
KeptOriginal KeptOriginal::adopt(const std::filesystem::path& workbook, const std::filesystem::path& copy) {
    KeptOriginal k;
    k.workbook_ = workbook;
    k.copy_ = copy;
    std::error_code ec;
    k.perms_ = std::filesystem::status(copy, ec).permissions();
    k.mtime_ = std::filesystem::last_write_time(copy, ec);
    return k;
}

// Ownership of the copy moves by clearing the flag in `other`; with both flags set, the first
// object destroyed would delete the file the second still needs.
KeptOriginal::KeptOriginal(KeptOriginal&& other) noexcept
    : workbook_(std::move(other.workbook_)),
      bytes_(std::move(other.bytes_)),
      copy_(std::move(other.copy_)),
      own_copy_(std::exchange(other.own_copy_, false)),
      perms_(other.perms_),
      mtime_(other.mtime_) {}

KeptOriginal& KeptOriginal::operator=(KeptOriginal&& other) noexcept {
    if (this != &other) {
        // Must come before copy_ is overwritten, since the path of the old copy is lost after
        // that. The self-assignment test above keeps this from deleting a copy still in use.
        drop_own_copy();
        workbook_ = std::move(other.workbook_);
        bytes_ = std::move(other.bytes_);
        copy_ = std::move(other.copy_);
        own_copy_ = std::exchange(other.own_copy_, false);
        perms_ = other.perms_;
        mtime_ = other.mtime_;
    }
    return *this;
}

KeptOriginal::~KeptOriginal() { drop_own_copy(); }

// Errors are ignored because the destructor and the noexcept move assignment call this; a copy
// that cannot be removed stays on disk.
void KeptOriginal::drop_own_copy() noexcept {
    if (!own_copy_) return;
    std::error_code ec;
    std::filesystem::remove(copy_, ec);
    own_copy_ = false;
}

Source KeptOriginal::source() const {
    // Lends the bytes without copying them: the view holds only while this object lives and is
    // neither moved from nor assigned to.
    if (in_memory()) return std::string_view(bytes_);
    return copy_;
}

// The kept bytes are only read, so this can be called again. Failures in the file system leave as
// KeepError too, the one type the callers below catch.
void KeptOriginal::restore() const {
    Replacement replacement(workbook_, "restore");
    try {
        if (in_memory()) {
            if (!replacement.write(bytes_)) throw KeepError("書き込みに失敗しました");
        } else {
            fs_copy(copy_, replacement.path());
        }
        replacement.put_in_place(perms_, mtime_);
    } catch (const KeepError& e) {
        throw KeepError("「" + path_to_utf8(workbook_) + "」を元の内容に戻せません: " + e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        throw KeepError("「" + path_to_utf8(workbook_) + "」を元の内容に戻せません: " + e.code().message());
    }
}

namespace {

// Carries over with `carry` (true: the file changed); when that fails the
// original is put back.
template <class F>
bool carried_over(const KeptOriginal& original, F&& carry) {
    try {
        return carry();
    } catch (const KeepError& e) {
        // When this throws as well, its own KeepError leaves here, so the message below, that the
        // old content is back, is given only when it is true.
        original.restore();
        throw KeepError(std::string(e.what()) + "（保存前の内容に戻しました）");
    }
}

// Puts the original back when the save damaged something.
std::vector<Finding> restored_if_damaged(const KeptOriginal& original, std::vector<Finding> findings) {
    if (findings.empty()) return findings;
    try {
        original.restore();
    } catch (const KeepError& e) {
        // The damaged save stays on disk: say what it damaged.
        throw KeepError(std::string(e.what()) + "（保存で壊れた内容: " + describe(findings) + "）");
    }
    // A non-empty result therefore means that the workbook holds its original content again.
    return findings;
}

std::vector<Finding> package_findings(const KeptOriginal& original, const EngineState* engine,
                                      const CheckReading& original_read) {
    // The result is not needed here, as check_save reads the saved file from disk whether or not
    // it was changed.
    carried_over(original, [&] { return carry_over(original.source(), original.workbook()); });
    auto findings = check_save(original_read, original.workbook());
    // check_save reports a saved file that does not open as a single Invariant::package finding;
    // reading its sheet names would then only fail again.
    if (engine && (findings.empty() || findings.front().invariant != Invariant::package)) {
        try {
            for (auto& f : sheet_differences(engine->sheet_names, sheet_names(original.workbook())))
                findings.push_back(std::move(f));
            findings.insert(findings.end(), engine->calculation_changes.begin(), engine->calculation_changes.end());
        } catch (const PackageError&) {
            // the check has said that the saved file does not open
        }
    }
    return findings;
}

// With nullopt, xls_findings neither carries anything over nor compares with the original.
std::optional<XlsFacts> read_original(const KeptOriginal& original) {
    try {
        return read_xls_facts(original.source(), false);
    } catch (const PackageError&) {
        return std::nullopt;
    }
}

// The checks of an .xls save, with the original as read once, for what to
// put back and for the check; one that does not read has nothing to compare
// with. `saved`: nullopt to read it here.
std::vector<Finding> xls_findings(const KeptOriginal& original, const EngineState* engine,
                                  const std::optional<XlsFacts>& before, std::optional<XlsFacts> saved) {
    // A rewritten .xls is read again for the check.
    if (before && carried_over(original, [&] {
            return carry_over_xls(original.source(), original.workbook(), engine, &*before, saved ? &*saved : nullptr);
        }))
        saved.reset();
    if (!saved) {
        try {
            // The flag is true only with an engine, the one case in which stored_value_differences
            // uses this reading.
            saved = read_xls_facts(original.workbook(), engine != nullptr);
        } catch (const PackageError&) {
            return check_xls_save(original.source(), original.workbook());  // says why, if the original read
        }
    }
    // An original that does not read gives no findings here, but the comparisons with the engine
    // below still run.
    auto findings = before ? check_xls_save(*before, *saved) : std::vector<Finding>{};
    if (!engine) return findings;
    for (auto& f : sheet_differences(engine->sheet_names, sheet_names(*saved))) findings.push_back(std::move(f));
    for (auto& f : stored_value_differences(*engine, *saved)) findings.push_back(std::move(f));
    findings.insert(findings.end(), engine->calculation_changes.begin(), engine->calculation_changes.end());
    return findings;
}

}  // namespace

std::vector<Finding> check_or_restore(const KeptOriginal& original) {
    if (is_xls(original.workbook()))
        return restored_if_damaged(original, xls_findings(original, nullptr, read_original(original), {}));
    // Other kinds of file return an empty list without being read, so an empty result does not
    // prove that a check took place.
    if (!is_checked(original.workbook())) return {};
    return restored_if_damaged(original, package_findings(original, nullptr, read_for_check(original.source())));
}

// The kind of workbook is not tested here or in the overload below: the caller chooses by the type
// of reading it passes, a package here and an .xls there.
std::vector<Finding> check_or_restore(const KeptOriginal& original, const EngineState& engine,
                                      const CheckReading& original_read) {
    return restored_if_damaged(original, package_findings(original, &engine, original_read));
}

std::vector<Finding> check_or_restore(const KeptOriginal& original, const EngineState& engine,
                                      const std::optional<XlsFacts>& before, std::optional<XlsFacts> saved) {
    return restored_if_damaged(original, xls_findings(original, &engine, before, std::move(saved)));
}

}  // namespace orvalde::save_check
