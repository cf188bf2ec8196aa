// Watching Excel for a dialog that waits for an answer while a call is in
// progress (a macro's MsgBox, an InputBox, a form shown modally).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvalde::com {

// From its construction to its end, looks every 100 ms for a modal window
// of the process: a visible one whose owner it holds disabled (or, without
// an owner, while the main window is disabled). One that stays up for
// `grace` is taken as a dialog nobody will answer: `end` is called (it ends
// the process) and what the dialog showed is kept.
class DialogWatch {
public:
    DialogWatch(DWORD pid, HWND main_window, std::chrono::milliseconds grace, std::function<void()> end);
    ~DialogWatch();
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    // "title: text" of the dialog that ended the process, or empty.
    std::wstring dialog();

private:
    void watch();

    DWORD pid_;
    HWND main_window_;
    std::chrono::milliseconds grace_;
    std::function<void()> end_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::wstring dialog_;
    std::thread thread_;
};

// The modal window of the process, or null.
HWND find_modal_window(DWORD pid, HWND main_window);
// Its title and the texts of its static controls: "title: text".
std::wstring window_texts(HWND window);

}  // namespace orvalde::com
