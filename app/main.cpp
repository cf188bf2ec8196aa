// The program's entry: picks the engine of this platform; without arguments
// or with a folder hands over to mainGUI, with `run …` runs the command line
// without a window.
#include "app/startup.hpp"
#include "app/stored_options.hpp"
#include "app/termination.hpp"
#include "core/command_line.hpp"
#include "core/macros_command.hpp"
#include "core/console.hpp"
#include "core/run.hpp"
#include "core/undo_command.hpp"
#include "settings/options.hpp"
#include "settings/recent_folders.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"
#include "ui/japanese_ui.hpp"
#include "ui/message_box.hpp"

#include <QApplication>
#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(ORVALDE_WITH_UNO)
#include "excel/uno/uno_host.hpp"
#elif defined(ORVALDE_WITH_COM)
#include "excel/com/com_host.hpp"
#endif

namespace {

// The engine of this platform, for runs of `engines` side by side. Each
// engine's own thread pool then gets its share of the cores: with the cores
// taken by the engines, more threads each only slow them all.
std::unique_ptr<orvalde::ExcelHost> make_host(std::size_t engines = 1) {
#if defined(ORVALDE_WITH_UNO)
    orvalde::UnoHostOptions options;
    if (engines > 1)
        options.engine_threads = static_cast<unsigned>(std::max<std::size_t>(1, orvalde::max_engines() / engines));
    return orvalde::make_uno_host(options);
#elif defined(ORVALDE_WITH_COM)
    (void)engines;
    return orvalde::make_com_host();
#else
    (void)engines;
    return nullptr;
#endif
}

// The window's runs: as many engines as the options file asks for now.
std::unique_ptr<orvalde::ExcelHost> make_run_host() { return make_host(orvalde::app::stored_engines()); }

// The engine of this platform, or null after saying on the error stream why
// there is none.
std::unique_ptr<orvalde::ExcelHost> make_host_or_report(std::size_t engines = 1) {
    std::unique_ptr<orvalde::ExcelHost> host;
    try {
        host = make_host(engines);
    } catch (const std::exception& e) {
        orvalde::report_failure(std::cout, std::cerr, e.what());
        return nullptr;
    }
    if (!host) std::cerr << "このビルドには表計算ソフトを動かす部分が含まれていません。" << std::endl;
    return host;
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

bool error_stream_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

int command_run(const orvalde::CommandLine& line) {
    const std::size_t engines = std::min(line.engines, orvalde::max_engines());
    const std::unique_ptr<orvalde::ExcelHost> host = make_host_or_report(engines);
    if (!host) return 1;
    orvalde::RunOptions options;
    try {
        options = orvalde::app::stored_run_options();
    } catch (const std::exception& e) {
        orvalde::report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    // With --engines above 1, each further engine is made on its own thread.
    options.engine_factory = [engines] { return make_host(engines); };
    // The macro names of a script are not stored: the window's fields stay.
    const orvalde::RunSettings run_settings{[] { return orvalde::settings::resolve_macro_book_path(); },
                                            [](const orvalde::MacroNames&) {}};
    orvalde::RunControl control;
    orvalde::app::abort_on_console_end(control);
    const int status = orvalde::run_command(line, std::filesystem::current_path(), *host, control, run_settings,
                                            options, std::cout, std::cerr, error_stream_is_terminal());
    if (const int ended = orvalde::app::stop_aborting_on_console_end(); ended != 0) return ended;
    return status;
}

// `orvalde undo [FOLDER]` and `orvalde runs`, on the window's backups.
int command_undo_or_runs(const orvalde::CommandLine& line) {
    std::filesystem::path settings_folder, lock_folder;
    try {
        settings_folder = orvalde::path_from_utf8(orvalde::settings::data_folder());
        lock_folder = orvalde::path_from_utf8(orvalde::settings::locks_folder());
    } catch (const std::exception& e) {
        orvalde::report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    if (line.action == orvalde::CommandLine::Action::runs) return orvalde::runs_command(settings_folder, std::cout);
    std::filesystem::path folder = std::filesystem::current_path();
    if (!line.paths.empty()) {
        folder = std::filesystem::absolute(orvalde::path_from_utf8(line.paths[0]));
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::cerr << "「" << line.paths[0] << "」はフォルダーではありません。" << std::endl;
            return 2;
        }
    }
    return orvalde::undo_command(folder, settings_folder, lock_folder, std::cout, std::cerr);
}

// `orvalde FOLDER`: the window starts on that folder, which becomes the
// current directory and the newest recent folder. False, after saying why,
// when it is no folder.
bool enter_folder(const std::string& folder) {
    std::error_code ec;
#ifdef _WIN32
    // A drive's root passed quoted ("C:\") reaches the program as C:" .
    const std::filesystem::path path =
        orvalde::path_from_utf8(folder.ends_with('"') ? folder.substr(0, folder.size() - 1) + "\\" : folder);
#else
    const std::filesystem::path path = orvalde::path_from_utf8(folder);
#endif
    if (std::filesystem::is_directory(path, ec)) {
        std::filesystem::current_path(path, ec);
        if (!ec) {
            // Among the recent folders of ツール → フォルダーを開く…; they are
            // a convenience, not worth a failed start.
            try {
                orvalde::settings::remember_folder(orvalde::path_to_utf8(std::filesystem::current_path()));
            } catch (const std::exception& e) {
                std::cerr << e.what() << std::endl;
            }
            return true;
        }
    }
    const std::string message = "フォルダー「" + folder + "」を開けません。" +
                                (ec ? ec.message() : std::string("フォルダーではないか、見つかりません。"));
    std::cerr << message << std::endl;
    orvalde::ui::show_info(nullptr, message.c_str());
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
#ifdef ORVALDE_WINDOWS_SUBSYSTEM
    // orvalde.exe has no console: a command given to it (orvalde.com is the
    // one for the command line) writes to the command prompt it came from.
    std::error_code no_folder;
    if (argc > 1 && !std::filesystem::is_directory(orvalde::path_from_utf8(argv[1]), no_folder))
        orvalde::attach_parent_console();
#endif
    orvalde::setup_console();
    std::optional<std::string> window_folder;
    if (argc > 1) {
        orvalde::CommandLine line;
        try {
            line = orvalde::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const orvalde::UsageError& e) {
            std::cerr << e.what() << std::endl;
#ifdef ORVALDE_WINDOWS_SUBSYSTEM
            // Two folders dropped on orvalde.exe: nobody reads the error stream.
            if (!orvalde::has_console()) {
                QApplication app(argc, argv);
                orvalde::ui::install_japanese_ui(app);
                orvalde::ui::show_info(nullptr, e.what());
            }
#endif
            return 2;
        }
        if (line.action == orvalde::CommandLine::Action::window && !line.paths.empty()) window_folder = line.paths[0];
        if (line.action == orvalde::CommandLine::Action::help) {
            std::cout << orvalde::help_text() << std::flush;
            return 0;
        }
        if (line.action == orvalde::CommandLine::Action::run) return command_run(line);
        if (line.action == orvalde::CommandLine::Action::macros) {
            const std::unique_ptr<orvalde::ExcelHost> host = make_host_or_report();
            if (!host) return 1;
            return orvalde::macros_command(
                *host, [] { return orvalde::settings::resolve_macro_book_path(); }, std::cout, std::cerr);
        }
        if (line.action == orvalde::CommandLine::Action::undo || line.action == orvalde::CommandLine::Action::runs)
            return command_undo_or_runs(line);
    }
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
#if !defined(_WIN32) && !defined(__APPLE__)
    // The installed package's desktop entry and icon (none when run from the
    // build folder); on Windows the icon is the executable's.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvalde"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("orvalde")));
#endif

    if (window_folder && !enter_folder(*window_folder)) return 2;

    const std::unique_ptr<orvalde::ExcelHost> host = make_host_or_report();
    if (!host) return 1;
    // Each run makes an engine of its own on its own thread; on Windows that
    // thread is then the COM apartment of every call to its Excel. The macro
    // fields' list is read in the instance started for the next run.
    return orvalde::app::mainGUI(*host, make_run_host, true);
}
