// What a batch run costs per workbook on the LibreOffice engine, next to the
// bare minimum the same engine needs per file (open, store, close).
//
//   bench_uno_run [number of workbooks, default 20]
#include "core/run.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/uno_support.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/excel/forwarding_host.hpp"
#include "tests/excel/uno/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvalde::ExcelHost;
using orvalde::InstanceHandle;
using orvalde::WorkbookHandle;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times the engine's start and each target from its opening to its closing.
class TimingHost : public orvalde::testing::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    double start_ms = 0;
    std::vector<double> per_workbook_ms;

    InstanceHandle start_instance() override {
        const auto t = Clock::now();
        const auto i = inner_.start_instance();
        start_ms = ms(Clock::now() - t);
        return i;
    }
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        if (++opened_ > 1) began_ = Clock::now();  // the first one is the macro book
        return inner_.open_workbook(i, path);
    }
    void close_workbook(WorkbookHandle w) override {
        inner_.close_workbook(w);
        per_workbook_ms.push_back(ms(Clock::now() - began_));
    }

private:
    int opened_ = 0;
    Clock::time_point began_;
};

struct Summary {
    double median, p10, p90, min, max;
};

Summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9), v.front(), v.back()};
}

void print(const char* what, const Summary& s) {
    std::printf("%-34s median %7.1f ms   p10 %7.1f   p90 %7.1f   min %7.1f   max %7.1f\n", what, s.median, s.p10, s.p90,
                s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    namespace uno = orvalde::uno;
    namespace css = com::sun::star;
    namespace frame = css::frame;
    namespace util = css::util;
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    try {
        orvalde::testing::TempDir dir("orvalde-bench");
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            names.push_back("book" + std::to_string(i + 1) + ".xlsx");
            orvalde::testing::make_workbook((dir / names.back()).string(),
                                            {{"Sheet1", {{"A1", "1"}}}, {"データ", {{"A1", std::to_string(i)}}}});
        }
        const std::string book = (dir / "macros.ods").string();
        orvalde::testing::make_macro_book(
            book,
            {{"Module1",
              "Sub Mark\n"
              "    StarDesktop.CurrentComponent.CurrentController.ActiveSheet.getCellRangeByName(\"B2\").setValue(42)\n"
              "End Sub\n"}});

        // The batch run, as the run button does it.
        const auto host = orvalde::make_uno_host();
        TimingHost timing(*host);
        orvalde::RunSettings settings;
        settings.resolve_macro_book_path = [&] { return std::optional<std::string>(book); };
        settings.save_macro_names = [](const orvalde::MacroNames&) {};
        std::ostringstream out, err;
        const auto run_began = Clock::now();
        orvalde::batch_run({"Mark", "", ""}, "データ", names, dir.path(), timing, out, err, settings);
        const double run_total = ms(Clock::now() - run_began);

        // The same engine, opening, storing and closing the same files.
        const auto engine_began = Clock::now();
        uno::Engine engine;
        const double plain_start = ms(Clock::now() - engine_began);
        std::vector<double> plain;
        for (const auto& name : names) {
            const auto t = Clock::now();
            const auto doc =
                engine.desktop()->loadComponentFromURL(uno::file_url((dir / name).string()), rtl::OUString("_blank"), 0,
                                                       uno::props({uno::prop("Hidden", css::uno::Any(true))}));
            css::uno::Reference<frame::XStorable>(doc, css::uno::UNO_QUERY_THROW)->store();
            css::uno::Reference<util::XCloseable>(doc, css::uno::UNO_QUERY_THROW)->close(true);
            plain.push_back(ms(Clock::now() - t));
        }
        engine.kill();

        const Summary run = summarize(timing.per_workbook_ms);
        const Summary bare = summarize(plain);
        std::printf("%d small workbooks (.xlsx, two sheets), one Basic macro each\n\n", n);
        std::printf("engine start (batch run)           %7.1f ms\n", timing.start_ms);
        std::printf("engine start (plain loop)          %7.1f ms\n", plain_start);
        std::printf("whole batch run                    %7.1f ms\n\n", run_total);
        print("per workbook, batch run", run);
        print("per workbook, open+store+close", bare);
        std::printf("\nratio of medians (batch run / plain loop): %.2f\n", run.median / bare.median);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
