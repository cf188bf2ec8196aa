/*
 * Builds names from the system's random source, one draw per character.
 */
#include "text/private_files.hpp"

#include <random>

namespace orvalde {

std::string unpredictable_name(std::size_t length) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Both ends are inclusive: 37 bytes with the closing NUL, so 35 is the last index.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += letters[pick(random)];
    return name;
}

}  // namespace orvalde
