// Opens a workbook in a new engine instance and then dies at once, the way
// a crash of the program would: nothing of ours gets to clean up.
//
//   uno_crash_helper [--save] <workbook>
//
// With --save it saves the workbook first, prints its pid and waits to be
// killed.
#include "excel/uno/uno_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const bool save = argc == 3 && std::string(argv[1]) == "--save";
    if (argc != 2 && !save) return 2;
    const auto host = orvalde::make_uno_host();
    const auto instance = host->start_instance();
    const auto workbook = host->open_workbook(instance, argv[argc - 1]);
    if (save) host->save_workbook(workbook);
    std::cout << ::getpid() << std::endl;
    if (save)
        for (;;) ::pause();
    ::raise(SIGKILL);
}
