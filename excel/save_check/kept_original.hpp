// The bytes of a workbook as they were before the engine saved it: what the
// save is checked against, and what is put back when the save must not stand.
#pragma once

#include "excel/save_check/save_check.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::save_check {

// Keeping or putting back failed; what() names the workbook, in Japanese.
class KeepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeptOriginal {
public:
    // Workbooks up to this size are kept in memory: the engine holds a
    // multiple of a workbook's size while it has it open, so its bytes are
    // small beside that, and the check reads them without touching the disk.
    // Bigger ones are copied to a file, which bounds the program's memory.
    static constexpr std::uintmax_t kMemoryLimit = std::uintmax_t{64} << 20;

    // Keeps the workbook at `workbook` before the save. A copy of a big one
    // goes into `spill_folder`, which should be the engine's private folder:
    // it goes away with the engine, also after a crash, and never shows in
    // the user's folder. Throws KeepError when the workbook cannot be read.
    static KeptOriginal keep(const std::filesystem::path& workbook, const std::filesystem::path& spill_folder,
                             std::uintmax_t memory_limit = kMemoryLimit);
    // Uses a copy made by someone else (a backup); it is left in place.
    static KeptOriginal adopt(const std::filesystem::path& workbook, const std::filesystem::path& copy);

    KeptOriginal(KeptOriginal&& other) noexcept;
    KeptOriginal& operator=(KeptOriginal&& other) noexcept;
    KeptOriginal(const KeptOriginal&) = delete;
    KeptOriginal& operator=(const KeptOriginal&) = delete;
    ~KeptOriginal();  // removes a copy it made itself

    const std::filesystem::path& workbook() const { return workbook_; }
    bool in_memory() const { return copy_.empty(); }
    // The kept bytes, for check_save.
    Source source() const;

    // Puts the kept bytes back at workbook(): written to a new file beside
    // it, flushed to disk, given the original's permissions and modification
    // time, and renamed over it, so the file there is whole at every moment
    // (written into a file with more than one name; see Replacement).
    // Throws KeepError naming the workbook; the file there is then untouched.
    void restore() const;

private:
    KeptOriginal() = default;
    void drop_own_copy() noexcept;

    std::filesystem::path workbook_;
    std::string bytes_;           // in memory, or
    std::filesystem::path copy_;  // a copy on disk
    bool own_copy_ = false;
    std::filesystem::perms perms_ = std::filesystem::perms::unknown;
    std::filesystem::file_time_type mtime_{};
};

// What the engine held as it saved a workbook: its sheets, and for an .xls
// the values of their cells (formulas' results as calculated), by sheet name
// and (row, column) from 0. A number, a text, or an error (its name in
// `text`, "#DIV/0!").
struct EngineValue {
    bool is_text = false;
    double number = 0;
    std::string text;
    bool is_error = false;
};
struct EngineState {
    std::vector<std::string> sheet_names;
    std::map<std::string, std::map<std::pair<int, int>, EngineValue>> values;
    // Results Excel stored that the engine's own calculation changed, when it
    // had to calculate before saving (see recalculation_changes).
    std::vector<Finding> calculation_changes;
};

// After the engine's save of an xlsx package or an .xls workbook: carries
// over what the engine drops (carry_over), checks the workbook as saved at
// original.workbook() against the kept bytes, and when the save broke
// something puts the original back and returns what the save would have
// damaged. Throws KeepError when carrying over or putting back fails (after
// carrying over fails, the original is put back; when putting back fails,
// the message also lists what the save damaged).
std::vector<Finding> check_or_restore(const KeptOriginal& original);
// The same for an xlsx package, also against what the engine held as it
// saved (its sheets, named alike and in the same order), with the original
// as read for the check (read_for_check of original.source()).
std::vector<Finding> check_or_restore(const KeptOriginal& original, const EngineState& engine,
                                      const CheckReading& original_read);
// The same for an .xls, whose saved file must also store the engine's
// values; `before`: the original as read (nullopt when it does not read:
// then there is nothing to compare with), `saved`: the saved file as read
// with its cells (nullopt when it does not read).
std::vector<Finding> check_or_restore(const KeptOriginal& original, const EngineState& engine,
                                      const std::optional<XlsFacts>& before, std::optional<XlsFacts> saved);

}  // namespace orvalde::save_check
