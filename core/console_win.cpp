/*
 * Gives std::cout and std::cerr a buffer that converts UTF-8 to UTF-16 for a console and passes
 * the bytes through for a file or pipe. Text collects in a fixed array until overflow or sync
 * empties it through write_out, which chooses between the two ways. attach_parent_console has to
 * run before setup_console, because redirect looks up each standard handle once and skips a stream
 * that has none.
 */
#include "core/console.hpp"

#include "text/utf8.hpp"

#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

namespace orvalde {

namespace {

class ConsoleBuf : public std::streambuf {
public:
    explicit ConsoleBuf(HANDLE handle) : handle_(handle) {
        DWORD mode = 0;
        // GetConsoleMode fails for files and pipes, which is how the two are told apart.
        console_ = GetConsoleMode(handle_, &mode) != 0;
        setp(buffer_, buffer_ + sizeof buffer_);
    }

protected:
    int_type overflow(int_type c) override {
        // Empties the array, so there is room for c below.
        write_out();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        write_out();
        return 0;
    }

private:
    void write_out() {
        // Copied out before setp resets the pointers, with the held-back bytes in front.
        std::string bytes = pending_ + std::string(pbase(), pptr());
        pending_.clear();
        setp(buffer_, buffer_ + sizeof buffer_);
        if (bytes.empty()) return;
        if (!console_) {
            write_bytes(bytes);
            return;
        }
        // A character cut by a flush waits for its remaining bytes.
        std::size_t cut = bytes.size();
        // Looks back for the lead byte of the last character. If the text ends in E3 81, two bytes
        // of a three-byte character, the second step finds E3 and both bytes are held. Three steps
        // suffice, as a UTF-8 character has at most four bytes.
        for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
            const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
            if ((b & 0xC0) == 0x80) continue;
            if (utf8_sequence_length(b) > static_cast<int>(back)) cut = bytes.size() - back;
            break;
        }
        pending_ = bytes.substr(cut);
        bytes.resize(cut);
        write_wide(bytes);
    }

    void write_bytes(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            // One call may write only part, hence the loop; a failure or zero bytes ends it and
            // drops the rest.
            if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
                written == 0)
                return;
            done += written;
        }
    }

    void write_wide(const std::string& bytes) {
        if (bytes.empty()) return;
        // The first call only measures, so the string can be sized exactly.
        const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        std::wstring text(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(handle_, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                               nullptr) ||
                written == 0)
                return;
            done += written;
        }
    }

    HANDLE handle_;
    bool console_ = false;
    std::string pending_;
    char buffer_[1024];
};

void redirect(std::ostream& stream, DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    stream.flush();
    // Never freed: the streams are flushed once more after main returns.
    stream.rdbuf(new ConsoleBuf(handle));
}

}  // namespace

void setup_console() {
    redirect(std::cout, STD_OUTPUT_HANDLE);
    redirect(std::cerr, STD_ERROR_HANDLE);
}

void attach_parent_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // An existing handle is kept, so output already redirected stays where it was sent.
    if ((out != nullptr && out != INVALID_HANDLE_VALUE) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // Read access is requested too, because GetConsoleMode needs it on this handle.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    SetStdHandle(STD_ERROR_HANDLE, console);
}

bool has_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
           GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace orvalde
