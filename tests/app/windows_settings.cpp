// Writes the macro-names file as the program stores it, for the Windows
// program's test: windows_settings <macro 1> <macro 2> <macro 3>.
#include "settings/settings.hpp"

#include <exception>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: windows_settings <macro 1> <macro 2> <macro 3>\n";
        return 2;
    }
    try {
        orvalde::settings::save_macro_names({argv[1], argv[2], argv[3]});
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
