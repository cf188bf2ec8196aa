// What the engine drops on every save and the program puts back itself.
#pragma once

#include "excel/save_check/save_check.hpp"

#include <filesystem>

namespace orvalde::save_check {

struct EngineState;
struct XlsFacts;

// Puts back into the saved package at `saved` what the engine dropped from
// the original and the program can restore faithfully, in one rewrite (its
// parts replaced, the package replaced by a new file, see Replacement):
// - the recommendation to open the workbook read-only, which the engine
//   honours by opening the workbook read-only and never writes back;
// - comment authors the engine blanked, where the comment is unchanged (see
//   comments_with_authors);
// - how sheets look when opened, the workbook's protection, its calculation
//   settings, boolean constants and the sheets' settings of their cells (see
//   parts_with_settings);
// - custom document properties whose values the save kept (see
//   custom_properties_restored);
// - tables' styles, totals rows and calculated columns (see
//   tables_with_settings).
// Returns whether the file changed. Packages it cannot read are left alone
// (the check reports them); throws KeepError naming the file when the rewrite
// fails.
bool carry_over(const Source& original, const std::filesystem::path& saved);

// The same for a saved .xls: the company of its document summary, which the
// engine drops, and the authors of comments it leaves blank, put back from
// the original's (a rewrite of the compound file, every other stream and
// storage copied as it is; see xls_rewrite.hpp). With `engine`, what the
// engine held as it saved: formulas whose result it holds as an empty text
// and the save stored as something else get the empty text. `facts`: the
// original's, read already without cells; `saved_facts`: the saved file's,
// read already with its cells. Returns whether the file changed; throws
// KeepError naming the file when the rewrite fails.
bool carry_over_xls(const Source& original, const std::filesystem::path& saved, const EngineState* engine = nullptr,
                    const XlsFacts* facts = nullptr, const XlsFacts* saved_facts = nullptr);

}  // namespace orvalde::save_check
