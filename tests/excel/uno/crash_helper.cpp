// Opens a workbook in a new engine instance and then dies at once, the way
// a crash of the program would: nothing of ours gets to clean up.
#include "excel/uno/uno_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto host = orvalde::make_uno_host();
    const auto instance = host->start_instance();
    host->open_workbook(instance, argv[1]);
    std::cout << ::getpid() << std::endl;
    ::raise(SIGKILL);
}
