// A zip package with some of its parts replaced, made in memory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvalde::patch {

// `package` with each part named in `parts` given those bytes (compressed
// anew); every other entry is copied as it is stored, compressed bytes and
// all. Nothing when the package cannot be read or a part is not in it.
std::optional<std::string> with_parts_replaced(std::string_view package,
                                               const std::map<std::string, std::string>& parts);

}  // namespace orvalde::patch
