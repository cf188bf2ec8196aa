// What a C library prints on the error stream itself (the xlsx writer's
// "[ERROR][packager.c:…]" lines) kept from the console: its caller says what
// failed in the program's words.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace orvalde {

// What was held: the library's own lines ("[ERROR]…", "[WARNING]…") are
// dropped, any other line goes on to the error stream.
inline void pass_on_other_lines(std::string_view held) {
    while (!held.empty()) {
        const std::size_t end = held.find('\n');
        const std::string_view line = held.substr(0, end == std::string_view::npos ? held.size() : end + 1);
        if (!line.starts_with("[ERROR]") && !line.starts_with("[WARNING]"))
            std::fwrite(line.data(), 1, line.size(), stderr);
        held.remove_prefix(line.size());
    }
}

// While in scope, the C error stream (stderr) is held: on Linux in memory,
// on Windows in a temporary file of the user's own, gone when closed. The
// file descriptor is left alone, so processes started meanwhile keep the
// program's. At the end the held text goes through pass_on_other_lines.
class HeldLibraryLines {
public:
#ifndef _WIN32
    HeldLibraryLines() : lock_(mutex()) {
        held_ = open_memstream(&text_, &size_);
        if (!held_) return;
        saved_ = stderr;
        stderr = held_;
    }
    ~HeldLibraryLines() {
        if (!held_) return;
        std::fflush(held_);
        stderr = saved_;
        std::fclose(held_);
        pass_on_other_lines(std::string_view(text_, size_));
        std::free(text_);
    }
#else
    HeldLibraryLines();
    ~HeldLibraryLines();
#endif
    HeldLibraryLines(const HeldLibraryLines&) = delete;
    HeldLibraryLines& operator=(const HeldLibraryLines&) = delete;

private:
    // stderr is the process's own: one holder at a time.
    static std::mutex& mutex() {
        static std::mutex held;
        return held;
    }
    std::lock_guard<std::mutex> lock_;
#ifndef _WIN32
    std::FILE* held_ = nullptr;
    std::FILE* saved_ = nullptr;
    char* text_ = nullptr;
    std::size_t size_ = 0;
#else
    int held_ = -1;      // the temporary file's descriptor
    int original_ = -1;  // the stream's own
#endif
};

}  // namespace orvalde
