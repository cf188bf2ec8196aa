// Japanese console lines, through the program's console setup, in a child
// process: once with its streams redirected to pipes, once on a console.
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts console_probe.exe as a child process and compares what it shows with known Japanese
// lines. run_probe puts the child's output and error on two pipes and returns the bytes read. The
// last test gives the child a pseudo console instead; there the probe checks its own screen,
// answers with its exit code and writes the screen's text to a file for the failure message.
std::wstring probe_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "console_probe.exe").wstring();
}

// Reads until ReadFile fails, which happens once every write handle of the pipe is closed, the
// caller's own included.
std::string drain(HANDLE pipe) {
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    return bytes;
}

struct Output {
    std::string out, err;
};

// Runs the probe with its standard output and error on pipes.
Output run_probe(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    // Both ends were created inheritable; the read ends are taken back so that the child gets only
    // the write ends.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it needs a modifiable buffer.
    std::wstring command = L"\"" + probe_path() + L"\" " + arguments;
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // Must come before drain: with these copies open the pipes would never report their end.
    CloseHandle(out_write);
    CloseHandle(err_write);
    Output output;
    if (started) {
        output.out = drain(out_read);
        output.err = drain(err_read);
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return output;
}

TEST(Console, RedirectedLinesAreUtf8Bytes) {
    const Output output = run_probe(L"");
    // Plain line feeds, and no line break at the end, as the probe leaves its last output line
    // open.
    EXPECT_EQ(output.out, "マクロを実行しています.......\nBook1.xlsx .......OK\n日本語のブック.xlsx .......");
    EXPECT_EQ(output.err, "シート「データ」がありません\n");
}

// Libraries that take narrow file names then read them as UTF-8.
TEST(Console, TheManifestMakesTheAnsiCodePageUtf8) { EXPECT_EQ(run_probe(L"--code-page").out, "65001\n"); }

// A pseudo console: a real console that needs no display.
TEST(Console, LinesOnAConsoleShowIntact) {
    orvalde::testing::TempDir dir{"orvalde-console"};
    const std::filesystem::path report = dir / "screen.txt";
    HANDLE in_read, in_write, out_read, out_write;
    ASSERT_TRUE(CreatePipe(&in_read, &in_write, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, nullptr, 0));
    HPCON console = nullptr;
    // 120 columns hold the longest expected line on one row. The probe joins the screen row by
    // row, so a wrapped line would not match.
    ASSERT_EQ(CreatePseudoConsole(COORD{120, 25}, in_read, out_write, 0, &console), S_OK);
    // The console's own output (its rendering) must be read, or it stalls.
    std::thread reader([out_read] { drain(out_read); });

    SIZE_T size = 0;
    // This first call only asks for the size of the list; the second one below sets it up.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    STARTUPINFOEXW si{};
    // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT below calls for.
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    ASSERT_TRUE(InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size));
    ASSERT_TRUE(UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                          sizeof console, nullptr, nullptr));
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + probe_path() + L"\" --check-screen \"" + report.wstring() + L"\"";
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &si.StartupInfo, &pi);
    // Not one of the probe's own codes 0, 1 and 2.
    DWORD code = 99;
    if (started) {
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    DeleteProcThreadAttributeList(si.lpAttributeList);
    // Closing the console and then the last write handle ends the stream, so the reader leaves
    // drain and join returns. out_read stays open until then because the thread is still reading
    // from it.
    ClosePseudoConsole(console);
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(in_write);
    reader.join();
    CloseHandle(out_read);
    // Checked only here, because ASSERT returns at once and would skip the clean-up above.
    ASSERT_TRUE(started);

    std::ifstream in(report, std::ios::binary);
    const std::string screen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Tested first, to tell a missing console from lines that came out wrong, which is code 1.
    ASSERT_NE(code, 2u) << "the probe got no console";
    EXPECT_EQ(code, 0u) << "the console shows:\n" << screen;
}

}  // namespace
