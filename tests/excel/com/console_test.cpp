// Japanese console lines, through the program's console setup, in a child
// process: once with its streams redirected to pipes, once on a console.
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring probe_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "console_probe.exe").wstring();
}

// Reads until ReadFile fails or returns no bytes. On a pipe that happens once the last write
// handle is closed, so the caller must have closed its own copies first.
std::string drain(HANDLE pipe) {
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    return bytes;
}

TEST(Console, RedirectedLinesAreUtf8Bytes) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&err_read, &err_write, &inherit, 0));
    // The child may inherit the write ends only, so the two read ends, created inheritable like
    // the rest, are taken out of inheritance here.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence a mutable string passed by data(). The
    // quotes keep a path with spaces as one argument.
    std::wstring command = L"\"" + probe_path() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    // While the parent still held these write ends, drain would never see the end of the pipe,
    // even after the child has ended.
    CloseHandle(out_write);
    CloseHandle(err_write);
    const std::string out = drain(out_read);
    const std::string err = drain(err_read);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(out_read);
    CloseHandle(err_read);

    // Compared byte for byte: line ends are a bare \n, and the last line stops after its dots with
    // no newline.
    EXPECT_EQ(out, "マクロを実行しています.......\nBook1.xlsx .......OK\n日本語のブック.xlsx .......");
    EXPECT_EQ(err, "シート「データ」がありません\n");
}

TEST(Console, LinesOnAConsoleShowIntact) {
    orvalde::testing::TempDir dir{"orvalde-console"};
    const std::filesystem::path report = dir / "screen.txt";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + probe_path() + L"\" --check-screen \"" + report.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                               &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    // Neither 0 nor 2, so if the exit code cannot be read the test fails at the last check instead
    // of passing.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    std::ifstream in(report, std::ios::binary);
    const std::string screen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_NE(code, 2u) << "the probe got no console";
    EXPECT_EQ(code, 0u) << "the console shows:\n" << screen;
}

}  // namespace
