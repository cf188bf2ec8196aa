#include "settings/settings.hpp"
// (being written)
