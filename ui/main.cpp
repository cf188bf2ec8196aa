// The program's entry: picks the engine of this platform and hands over to
// mainGUI. Reads no command line of its own.
#include "core/console.hpp"
#include "core/run.hpp"
#include "ui/startup.hpp"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

#if defined(ORVALDE_WITH_UNO)
#include "excel/uno/uno_host.hpp"
#elif defined(ORVALDE_WITH_COM)
#include "excel/com/com_host.hpp"
#endif

namespace {

std::unique_ptr<orvalde::ExcelHost> make_host() {
#if defined(ORVALDE_WITH_UNO)
    return orvalde::make_uno_host();
#elif defined(ORVALDE_WITH_COM)
    return orvalde::make_com_host();
#else
    return nullptr;
#endif
}

#if !defined(_WIN32) && !defined(__APPLE__)
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    orvalde::setup_console();
#if !defined(_WIN32) && !defined(__APPLE__)
    if (!has_display()) {
        std::cerr
            << "ウィンドウを表示するディスプレイがありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。\n"
               "デスクトップの端末から起動するか、ssh -X で接続するか、xvfb-run で仮想ディスプレイを使ってください。"
            << std::endl;
        return 2;
    }
#endif
    QApplication app(argc, argv);
    orvalde::ui::install_japanese_ui(app);

    std::unique_ptr<orvalde::ExcelHost> host;
    try {
        host = make_host();
    } catch (const std::exception& e) {
        orvalde::report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    if (!host) {
        std::cerr << "このビルドには表計算ソフトを動かす部分が含まれていません。" << std::endl;
        return 1;
    }
    // Each run makes an engine of its own on its own thread; on Windows that
    // thread is then the COM apartment of every call to its Excel.
    return orvalde::ui::mainGUI(*host, make_host);
}
