#include "core/console.hpp"

namespace orvalde {

void setup_console() {}

}  // namespace orvalde
