// The macro names a run accepts.
#pragma once

#include <string_view>

namespace orvalde {

// Letters of any script, digits and underscores, starting with a letter,
// optionally qualified by module (and library) names joined by single full
// stops.
bool is_plain_macro_name(std::string_view name);

}  // namespace orvalde
