/*
 * Polls the top-level windows of a given process from a thread of its own and calls a callback
 * when the same modal window stays up for the whole grace period. The window's texts are read
 * before that callback, which ends the process and its windows with it. mutex_ guards stopping_
 * and dialog_, and the watching thread gives it up only while it waits between looks.
 */
#include "excel/com/dialog_watch.hpp"

#include <algorithm>
#include <utility>

namespace orvalde::com {

namespace {

struct Search {
    DWORD pid;
    HWND main_window;
    HWND found = nullptr;
};

BOOL CALLBACK consider(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search.pid || window == search.main_window || !IsWindowVisible(window)) return TRUE;
    // A modal window keeps its owner disabled, so an enabled owner rules the window out. Without
    // an owner the main window stands in; if that is null too, there is nothing to judge by and
    // the window is passed over.
    const HWND owner = GetWindow(window, GW_OWNER);
    const HWND held = owner ? owner : search.main_window;
    if (!held || IsWindowEnabled(held)) return TRUE;
    search.found = window;
    return FALSE;
}

// GetWindowText does not read the controls of another process's windows:
// they are asked, and a hung one is not waited for.
std::wstring text_of(HWND window) {
    constexpr UINT wait_ms = 500;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, wait_ms, &length) || length == 0)
        return {};
    // WM_GETTEXT counts the terminating null in the size it is given but not in the count it
    // returns: a length of 5 makes a buffer of 6, and 5 copied characters leave a text of 5.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                             reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, wait_ms, &copied))
        return {};
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(copied), text.size() - 1));
    return text;
}

BOOL CALLBACK add_static_text(HWND child, LPARAM context) {
    wchar_t kind[16];
    if (GetClassNameW(child, kind, 16) && CompareStringOrdinal(kind, -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
        const std::wstring text = text_of(child);
        auto& texts = *reinterpret_cast<std::wstring*>(context);
        if (!text.empty()) texts += (texts.empty() ? L"" : L" ") + text;
    }
    return TRUE;
}

}  // namespace

HWND find_modal_window(DWORD pid, HWND main_window) {
    Search search{pid, main_window};
    EnumWindows(consider, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring window_texts(HWND window) {
    std::wstring texts;
    EnumChildWindows(window, add_static_text, reinterpret_cast<LPARAM>(&texts));
    const std::wstring title = text_of(window);
    if (title.empty()) return texts;
    return texts.empty() ? title : title + L": " + texts;
}

// thread_ is the last member declared, so all that watch() uses is initialised before the thread
// starts.
DialogWatch::DialogWatch(DWORD pid, HWND main_window, std::chrono::milliseconds grace, std::function<void()> end)
    : pid_(pid), main_window_(main_window), grace_(grace), end_(std::move(end)), thread_([this] { watch(); }) {}

// The lock must be released before join, because the watching thread needs it to wake and see
// stopping_.
DialogWatch::~DialogWatch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::wstring DialogWatch::dialog() {
    const std::lock_guard lock(mutex_);
    return dialog_;
}

void DialogWatch::watch() {
    HWND seen = nullptr;
    auto since = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        const HWND window = find_modal_window(pid_, main_window_);
        const auto now = std::chrono::steady_clock::now();
        // A different window, or none, starts the clock again: with a grace of 5 s, a dialog
        // replaced after 3 s gives the new one its own 5 s.
        if (window != seen) {
            seen = window;
            since = now;
            continue;
        }
        if (!window || now - since < grace_) continue;
        dialog_ = window_texts(window);
        // An empty dialog_ means that no dialog was caught, so a window without texts gets a
        // placeholder.
        if (dialog_.empty()) dialog_ = L"（題名なし）";
        // Called with the mutex held: dialog() then waits until the callback has returned, and
        // finds the text already set.
        end_();
        return;
    }
}

}  // namespace orvalde::com
