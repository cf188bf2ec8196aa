// Writes the console lines the console tests expect, through the program's
// console setup. With "--code-page" it prints the ANSI code page instead.
// With "--check-screen <file>" it also reads back what its console shows and
// exits 0 when the lines appear there intact (1 when not, 2 when it has no
// console), writing the screen's text to <file>.
#include "core/console.hpp"

#include <windows.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

void write_lines() {
    std::cout << "マクロを実行しています......." << std::endl;
    std::cout << "Book1.xlsx ......." << std::flush;
    std::cout << "OK" << std::endl;
    // A flush that cuts a character in two.
    const std::string name = "日本語のブック.xlsx";
    std::cout.write(name.data(), 1);
    std::cout.flush();
    std::cout.write(name.data() + 1, static_cast<std::streamsize>(name.size() - 1));
    std::cout << " ......." << std::flush;
    std::cerr << "シート「データ」がありません" << std::endl;
}

std::wstring screen_line(HANDLE out, SHORT row, SHORT width) {
    std::wstring text(static_cast<std::size_t>(width), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(width), COORD{0, row}, &read);
    text.resize(read);
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
}

std::string utf8(const std::wstring& s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check_screen = argc >= 3 && std::string(argv[1]) == "--check-screen";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (check_screen) {
        // Both streams on this process's console, whatever it inherited.
        out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) return 2;
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, out);
    }
    orvalde::setup_console();
    if (argc >= 2 && std::string(argv[1]) == "--code-page") {
        std::cout << GetACP() << std::endl;
        return 0;
    }
    write_lines();
    if (!check_screen) return 0;

    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return 2;
    std::ofstream report(argv[2], std::ios::binary);
    std::wstring screen;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) screen += screen_line(out, row, info.dwSize.X) + L"\n";
    report << utf8(screen);
    const std::wstring expected =
        L"マクロを実行しています.......\n"
        L"Book1.xlsx .......OK\n"
        L"日本語のブック.xlsx .......シート「データ」がありません\n";
    return screen.find(expected) != std::wstring::npos ? 0 : 1;
}
