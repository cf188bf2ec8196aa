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

// While in scope, the C error stream (stderr) goes to memory; at the end the
// library's own lines ("[ERROR]…", "[WARNING]…") are dropped and any other
// line goes on to the error stream. The file descriptor is left alone, so
// processes started meanwhile keep the program's. Windows: nothing is held.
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
        std::string_view rest(text_, size_);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.starts_with("[ERROR]") && !line.starts_with("[WARNING]"))
                std::fwrite(line.data(), 1, line.size(), stderr);
            rest.remove_prefix(line.size());
        }
        std::free(text_);
    }
#else
    HeldLibraryLines() {}  // NOLINT(modernize-use-equals-default): a guard, never unused
    ~HeldLibraryLines() {}
#endif
    HeldLibraryLines(const HeldLibraryLines&) = delete;
    HeldLibraryLines& operator=(const HeldLibraryLines&) = delete;

#ifndef _WIN32
private:
    // stderr is the process's own: one holder at a time.
    static std::mutex& mutex() {
        static std::mutex held;
        return held;
    }
    std::lock_guard<std::mutex> lock_;
    std::FILE* held_ = nullptr;
    std::FILE* saved_ = nullptr;
    char* text_ = nullptr;
    std::size_t size_ = 0;
#endif
};

}  // namespace orvalde
