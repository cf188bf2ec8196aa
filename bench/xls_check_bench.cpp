// What reading and checking an .xls costs: its facts with and without its
// cells, and a check of a save against it, for the biggest Excel-made
// reference workbook (fetched by scripts/setup.sh) or the workbooks given.
//
//   bench_xls_check [--quick] [workbook.xls ...]
//
// --quick: as without workbooks, and a workbook that cannot be read ends it
// with status 1; to see that it runs.
#include "excel/save_check/save_check.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The biggest .xls of the reference folders; none when they are missing.
std::vector<fs::path> biggest_reference_file() {
    const fs::path root = ORVALDE_XLS_REFERENCE_FILES;
    std::vector<fs::path> files;
    for (const fs::path& folder : {root / "libapache-poi-java/test-data/spreadsheet", root / "freexl/tests/testdata"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (orvalde::save_check::is_xls(entry.path())) files.push_back(entry.path());
    }
    if (files.empty()) return {};
    return {*std::max_element(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) < fs::file_size(b);
    })};
}

double ms(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvalde::save_check;
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool quick = std::erase(args, "--quick") > 0;
    std::vector<fs::path> files(args.begin(), args.end());
    if (files.empty()) files = biggest_reference_file();
    if (files.empty()) {
        std::fprintf(stderr, "no .xls given and none in %s: run scripts/setup.sh (as root)\n",
                     ORVALDE_XLS_REFERENCE_FILES);
        return 1;
    }
    std::printf("%-28s %10s %9s %14s %9s %9s\n", "workbook", "bytes", "cells", "facts+cells ms", "facts ms",
                "check ms");
    bool failed = false;
    for (const fs::path& file : files) {
        try {
            std::size_t cells = 0;
            const double with_cells = ms([&] {
                for (const auto& [sheet, c] : read_xls_facts(file).cells) cells += c.size();
            });
            const double facts = ms([&] { read_xls_facts(file, false); });
            const double check = ms([&] { check_xls_save(file, file); });
            std::printf("%-28s %10ju %9zu %14.1f %9.1f %9.1f\n", file.filename().string().c_str(),
                        static_cast<std::uintmax_t>(fs::file_size(file)), cells, with_cells, facts, check);
        } catch (const std::exception& e) {
            std::printf("%-28s %s\n", file.filename().string().c_str(), e.what());
            failed = true;
        }
    }
    return quick && failed ? 1 : 0;
}
