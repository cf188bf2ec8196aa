// Saving an .xls, .xlsx or .xlsm whose macros changed only cells: the cells the
// engine holds anew are written into the workbook's own file, which keeps
// everything else as it was. This header pulls in UNO.
#pragma once

#include "excel/excel_host.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/task/XJob.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvalde::uno {

// At most this many cells are read to learn what the macros changed; a
// bigger workbook is saved by the engine.
inline constexpr std::size_t kPatchCellBound = 4'000'000;

// Whether a workbook at `path` is one whose cells can be written into its
// file.
bool patchable(const std::string& path);

// Writes into the file at `path` what changed since `mark` (taken by
// workbook_marked_in_engine when it was opened) when nothing but cells
// changed and each of them can be written exactly. True when the file now
// holds the workbook; false with nothing written (and the reason in
// `why_not`) when the engine's own save must do it. Throws ExcelError when
// the file cannot be written. New formulas of an .xls take their tokens from
// a copy the engine writes into `private_dir`.
bool save_by_patch(const css::uno::Reference<css::task::XJob>& reader,
                   const css::uno::Reference<css::lang::XComponent>& model, const std::string& path, std::uint64_t mark,
                   const std::filesystem::path& private_dir, std::string& why_not);

}  // namespace orvalde::uno
