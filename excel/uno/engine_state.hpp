// What an open workbook holds in the engine, for the checks of its load and
// its save.
#pragma once

#include "excel/save_check/kept_original.hpp"

#include <com/sun/star/lang/XComponent.hpp>

#include <string>
#include <vector>

namespace orvalde::uno {

// The names of the workbook's sheets, in its order.
std::vector<std::string> sheet_names_of(const css::uno::Reference<css::lang::XComponent>& model);

// The sheets and, with `values`, every sheet's used area, numbers and texts
// as the engine holds them (formulas' results as last calculated), read a
// sheet at a time.
save_check::EngineState engine_state(const css::uno::Reference<css::lang::XComponent>& model, bool values);

// Calculates every formula again, so that what a save stores matches them.
void recalculate(const css::uno::Reference<css::lang::XComponent>& model);

}  // namespace orvalde::uno
