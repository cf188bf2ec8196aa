// What an open workbook holds in the engine, for the checks of its load and
// its save.
#pragma once

#include "excel/excel_host.hpp"
#include "excel/save_check/kept_original.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/task/XJob.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvalde::uno {

// The names of the workbook's sheets, in its order.
std::vector<std::string> sheet_names_of(const css::uno::Reference<css::lang::XComponent>& model);

// Which cells engine_state reads: none, the formulas' results, or every
// number and text.
enum class CellsRead { none, formulas, all };

// The sheets and, as `cells` asks, the values of their cells as the engine
// holds them (formulas' results as last calculated), read a sheet at a time;
// with `only`, of those sheets only; with `names`, the sheet names already
// asked for. Read by `reader`, the one inside the engine, unless it is null
// (so also for the functions below).
save_check::EngineState engine_state(const css::uno::Reference<css::lang::XComponent>& model,
                                     const css::uno::Reference<css::task::XJob>& reader, CellsRead cells,
                                     const std::set<std::string>* only = nullptr,
                                     const std::vector<std::string>* names = nullptr);

// The engine's values that the check of a saved .xls compares with what the
// save stored: those of each sheet whose cells the save stored otherwise than
// the file held on loading (`loaded`), and of each sheet where the engine
// holds a cell the save left out (beyond the format's last row, say; the
// engine drops those without a word). The other sheets' cells are what the
// engine loaded, stored again as they were: only their places are asked for.
// `names`: the sheet names, asked for already.
save_check::EngineState values_to_check(const css::uno::Reference<css::lang::XComponent>& model,
                                        const css::uno::Reference<css::task::XJob>& reader,
                                        const std::vector<std::string>& names, const save_check::XlsFacts& loaded,
                                        const save_check::XlsFacts& saved);

// The engine takes an .xls print area of whole columns or rows as reaching
// its own last column and row, and its .xls save then drops the area as
// beyond the format's grid: on the sheets where the file as loaded (`loaded`)
// has a print area, such areas get the format's last column and row again.
void fit_print_areas(const css::uno::Reference<css::lang::XComponent>& model, const save_check::XlsFacts& loaded);

// The engine loads an xlsx cell's font as its Western and Complex font only
// and gives its Asian font the engine's default, which its xlsx export then
// writes for a cell of Japanese text. A cell of the file has one font: before
// an xlsx save, the default cell style's and each cell's Asian font is made its
// Western one where they differ.
void align_asian_fonts(const css::uno::Reference<css::lang::XComponent>& model);

// For the .xls at `path`, read as `file` and loaded with the sheets `loaded`:
// when formulas' results the file stores (Excel's) are not what the engine
// made of them on loading, what to tell the user (the workbook is then not
// processed); nullopt otherwise.
std::optional<std::string> results_changed_by_loading(const css::uno::Reference<css::lang::XComponent>& model,
                                                      const css::uno::Reference<css::task::XJob>& reader,
                                                      const std::string& path, const save_check::XlsFacts& file,
                                                      const std::vector<std::string>& loaded);

// Calculates every formula again, so that what a save stores matches them,
// and returns the state after it, noting which results the calculation
// changed from `before` (the state as loaded) other than in formulas that
// change on every calculation (today's date, random numbers).
save_check::EngineState recalculated(const css::uno::Reference<css::lang::XComponent>& model,
                                     const css::uno::Reference<css::task::XJob>& reader,
                                     const save_check::EngineState& before);

}  // namespace orvalde::uno
