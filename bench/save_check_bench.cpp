// What checking a save costs per workbook: keeping the original's bytes and
// looking for save hazards in them, then reading the original and the saved
// package and comparing them. Both are
// the same file here; that is the whole work of a check that finds nothing.
//
//   bench_save_check [--quick] [workbook ...]
//
// Without workbooks it makes two: the feature sample of the save check's
// tests (every kind of thing it looks at) and a data workbook of 3 sheets
// with 1,000 rows of 10 columns, one formula per row. --quick: three rounds
// in place of 50; to see that it runs.
#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/save_check.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

fs::path write_data_workbook(const fs::path& folder) {
    auto path = folder / "data.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    for (int s = 0; s < 3; ++s) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (lxw_row_t r = 0; r < 1000; ++r) {
            for (lxw_col_t c = 0; c < 8; ++c) worksheet_write_number(ws, r, c, r * 10.0 + c, nullptr);
            worksheet_write_string(ws, r, 8, "品目", nullptr);
            const std::string f = "=SUM(A" + std::to_string(r + 1) + ":H" + std::to_string(r + 1) + ")";
            worksheet_write_formula(ws, r, 9, f.c_str(), nullptr);
        }
    }
    workbook_close(wb);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    orvalde::testing::TempDir work("bench-save-check");
    std::vector<std::string> args(argv + 1, argv + argc);
    const int rounds = std::erase(args, "--quick") > 0 ? 3 : 50;
    std::vector<fs::path> books(args.begin(), args.end());
    if (books.empty()) {
        books.push_back(orvalde::testing::write_sample_workbook(work.path()));
        books.push_back(write_data_workbook(work.path()));
    }

    std::printf("%-28s %10s %10s %10s %10s (median of %d)\n", "workbook", "bytes", "keep ms", "hazards ms", "check ms",
                rounds);
    for (const auto& book : books) {
        std::vector<double> keep_ms, hazards_ms, check_ms;
        std::size_t findings = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto t0 = Clock::now();
            const auto kept = orvalde::save_check::KeptOriginal::keep(book, work.path());
            const auto t1 = Clock::now();
            findings = orvalde::save_check::save_hazards(kept.source()).size();
            const auto t2 = Clock::now();
            findings += orvalde::save_check::check_save(kept.source(), book).size();
            const auto t3 = Clock::now();
            keep_ms.push_back(ms(t1 - t0));
            hazards_ms.push_back(ms(t2 - t1));
            check_ms.push_back(ms(t3 - t2));
        }
        std::printf("%-28s %10ju %10.3f %10.3f %10.3f%s\n", book.filename().string().c_str(), fs::file_size(book),
                    median(keep_ms), median(hazards_ms), median(check_ms), findings ? "  (findings!)" : "");
    }
    return 0;
}
