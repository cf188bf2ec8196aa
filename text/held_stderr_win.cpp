#include "text/held_stderr.hpp"

#include "text/private_files.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

// The stream's descriptor is swapped, as its pointer is on Linux: descriptor
// 2 is left alone, since the C runtime keeps the process's own error handle
// there, which closing it (as _dup2 onto it would) would end for every
// writer that holds it, and for standard output where both are one handle.
#ifdef _UCRT
#error "the C error stream is held through the FILE of msvcrt, which the universal C runtime keeps hidden"
#endif

namespace orvalde {

HeldLibraryLines::HeldLibraryLines() : lock_(mutex()) {
    int held = -1;
    try {
        const std::filesystem::path file = private_temp_folder() / ("held-" + unpredictable_name());
        // Gone when closed, also if the program ends first.
        held = _wopen(file.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY,
                      _S_IREAD | _S_IWRITE);
    } catch (const std::exception&) {
        return;  // nothing held
    }
    if (held < 0) return;
    _lock_file(stderr);
    std::fflush(stderr);
    original_ = stderr->_file;
    stderr->_file = held;
    _unlock_file(stderr);
    held_ = held;
}

HeldLibraryLines::~HeldLibraryLines() {
    if (held_ < 0) return;
    _lock_file(stderr);
    std::fflush(stderr);
    stderr->_file = original_;
    _unlock_file(stderr);
    std::string text;
    if (_lseek(held_, 0, SEEK_SET) == 0) {
        char buffer[4096];
        for (int n; (n = _read(held_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    }
    _close(held_);
    pass_on_other_lines(text);
}

}  // namespace orvalde
