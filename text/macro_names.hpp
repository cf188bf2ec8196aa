// The three macro names of the main window's fields.
#pragma once

#include <array>
#include <string>

namespace orvalde {

// In field order (マクロ1 to マクロ3), UTF-8, an empty field as "". The run
// runs the given ones; the macro-names file stores all three.
using MacroNames = std::array<std::string, 3>;

}  // namespace orvalde
