// The engine's own save of a target, in place, with the guard of its format
// (save_guard.hpp). Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/engine.hpp"
#include "excel/uno/interaction_handler.hpp"
#include "excel/uno/save_guard.hpp"
#include "excel/uno/workbook_files.hpp"

#include <com/sun/star/lang/XComponent.hpp>

#include <optional>
#include <string>

namespace orvalde::uno {

// Throws ExcelError saying why the workbook cannot be saved in place: it was
// closed, saved elsewhere, or is open read-only.
void check_savable(const std::string& absolute_path, const css::uno::Reference<css::lang::XComponent>& model,
                   const std::optional<std::string>& locked_by);

// Saves the workbook in place, only there, noting the save in the engine's
// journal first. A VBA project whose code is unchanged is saved as it was
// opened, byte for byte; an xlsx cell's Asian font is its Western one (see
// align_asian_fonts). With a `guard`, the save is checked and undone when it
// damages the workbook. Throws ExcelError saying why not: the workbook was
// closed, saved elsewhere, is open read-only, cannot be saved faithfully, or
// the engine failed (then also whether the file on disk is unchanged).
void save_workbook_file(Engine& engine, RefusingHandler& handler, const std::string& absolute_path,
                        const css::uno::Reference<css::lang::XComponent>& model,
                        const std::optional<std::string>& locked_by, const std::optional<KeptVbaProject>& vba_project,
                        SaveGuard* guard);

}  // namespace orvalde::uno
