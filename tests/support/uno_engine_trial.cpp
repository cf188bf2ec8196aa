#include "tests/support/uno_engine_trial.hpp"

#include "tests/support/uno_fixtures.hpp"

#include <chrono>
#include <optional>

namespace orvalde::testing {

EngineTrial::EngineTrial(ExcelHost& host, const std::filesystem::path& folder)
    : host_(host), macro_book_((folder / "trial-macros.ods").string()) {
    // Reads the active sheet and changes nothing.
    make_macro_book(macro_book_, {{"Trial",
                                   "Sub Touch\n"
                                   "    Dim name As String\n"
                                   "    name = StarDesktop.CurrentComponent.CurrentController.ActiveSheet.Name\n"
                                   "End Sub\n"}});
    start();
}

EngineTrial::~EngineTrial() { host_.kill_instance(instance_); }

void EngineTrial::start() {
    instance_ = host_.start_instance();
    host_.open_workbook(instance_, macro_book_);
}

EngineTrial::Result EngineTrial::run(const std::filesystem::path& workbook) {
    const auto began = std::chrono::steady_clock::now();
    Result result;
    std::optional<WorkbookHandle> target;
    try {
        target = host_.open_workbook(instance_, workbook.string());
        host_.select_sheet(*target, host_.list_sheet_names(*target).at(0));
        host_.run_macro(host_.macro_book(instance_, macro_book_), "Touch");
        const auto saving = std::chrono::steady_clock::now();
        try {
            host_.save_workbook(*target);
        } catch (const std::exception&) {
            result.save_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
            throw;
        }
        result.save_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
        host_.close_workbook(*target);
        result.ok = true;
    } catch (const std::exception& e) {
        result.message = e.what();
        try {
            if (!host_.instance_alive(instance_)) throw ExcelError("the engine is gone");
            if (target) host_.close_workbook(*target);
        } catch (const std::exception&) {
            // A fresh engine for the next workbook.
            host_.kill_instance(instance_);
            start();
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

}  // namespace orvalde::testing
