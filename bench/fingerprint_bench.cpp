// What the mark of a workbook costs (its cells and the fingerprint of the
// rest, kept when it is opened and taken again at the save), next to the
// cells alone (the change report's read) and to the engine's own open,
// store and close of the same file; then where the fingerprint's time goes,
// part by part. Small workbooks, data workbooks (3 sheets of 1,000 rows),
// big ones (2,500 rows) and reference workbooks.
//
//   bench_fingerprint [--quick] [rounds, default 20] [folder of reference workbooks,
//                     default: the libxlsxwriter reference files when present]
//
// --quick: a few rounds and workbooks; to see that it runs.
#include "bench/data_workbook.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/patch_save.hpp"
#include "excel/uno/uno_support.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/uno_fixtures.hpp"

#include <xlsxwriter.h>

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace uno = orvalde::uno;
namespace css = com::sun::star;
using Clock = std::chrono::steady_clock;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Reference<css::lang::XComponent> load(uno::Engine& engine, const fs::path& path) {
    return engine.desktop()->loadComponentFromURL(uno::file_url(path.string()), "_blank", 0,
                                                  uno::props({uno::prop("Hidden", css::uno::Any(true))}));
}

void close(const Reference<css::lang::XComponent>& doc) {
    Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true);
}

// What a macro does between the two reads: one cell of the first sheet.
void write_a_cell(const Reference<css::lang::XComponent>& doc) {
    const Reference<css::sheet::XSpreadsheetDocument> book(doc, UNO_QUERY_THROW);
    const auto sheets = book->getSheets();
    const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByName(sheets->getElementNames()[0]), UNO_QUERY_THROW);
    sheet->getCellByPosition(1, 1)->setValue(42);
}

struct Figures {
    std::vector<double> floor, cells, mark, marked;
    std::map<std::string, std::vector<double>> parts;
};

void measure(uno::Engine& engine, const fs::path& file, const fs::path& work, Figures& figures) {
    const auto& reader = engine.reader();
    const fs::path copy = work / file.filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    auto t = Clock::now();
    auto doc = load(engine, copy);
    Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)->store();
    close(doc);
    figures.floor.push_back(ms(Clock::now() - t));

    doc = load(engine, copy);
    // The change report's two reads of the cells.
    t = Clock::now();
    const auto kept = uno::cells_kept_in_engine(reader, doc, uno::kPatchCellBound);
    double took = ms(Clock::now() - t);
    write_a_cell(doc);
    t = Clock::now();
    uno::changes_in_engine(reader, doc, kept);
    figures.cells.push_back(took + ms(Clock::now() - t));
    // The mark at the opening and its second half at the save.
    t = Clock::now();
    const auto marked = uno::workbook_marked_in_engine(reader, doc, uno::kPatchCellBound);
    took = ms(Clock::now() - t);
    write_a_cell(doc);
    std::string difference;
    std::vector<uno::WrittenFormat> formats;
    t = Clock::now();
    uno::changes_since_mark(reader, doc, marked, difference, formats);
    figures.marked.push_back(ms(Clock::now() - t));
    figures.mark.push_back(took + figures.marked.back());
    close(doc);

    // Where the time goes, on a workbook just opened as the mark finds it.
    doc = load(engine, copy);

    const std::vector<css::beans::NamedValue> args = {
        {"Action", css::uno::Any(rtl::OUString("profile"))},
        {"Document", css::uno::Any(doc)},
        {"Bound", css::uno::Any(static_cast<sal_Int64>(uno::kPatchCellBound))}};
    css::uno::Sequence<css::beans::NamedValue> parts;
    try {
        reader->execute(
            css::uno::Sequence<css::beans::NamedValue>(args.data(), static_cast<sal_Int32>(args.size()))) >>= parts;
    } catch (const css::lang::IllegalArgumentException&) {
        // A reader without the action (an older build, to compare with).
    }
    for (const auto& part : parts) figures.parts[uno::to_utf8(part.Name)].push_back(part.Value.get<double>());
    close(doc);
}

void report(const char* what, const Figures& f) {
    const double floor = median(f.floor), cells = median(f.cells), mark = median(f.mark);
    std::printf("\n%s: %zu measured, medians in ms\n", what, f.floor.size());
    std::printf("  engine's open+store+close        %8.2f\n", floor);
    std::printf("  cells read twice (report)        %8.2f\n", cells);
    std::printf("  mark + marked (cells, fingerprint twice) %8.2f   %.1f %% of the floor (marked %.2f)\n", mark,
                mark / floor * 100, median(f.marked));
    std::printf("  the fingerprint (mark - cells)   %8.2f   %.1f %% of the floor\n", mark - cells,
                (mark - cells) / floor * 100);
    std::printf("  one fingerprint just after opening, by part:\n");
    std::vector<std::pair<double, std::string>> parts;
    for (const auto& [part, times] : f.parts) parts.emplace_back(median(times), part);
    std::sort(parts.rbegin(), parts.rend());
    for (const auto& [time, part] : parts) std::printf("    %-40s %8.3f\n", part.c_str(), time);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool quick = std::erase(args, "--quick") > 0;
    const int rounds = quick ? 2 : !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 20;
    const fs::path reference_folder =
        args.size() > 1 ? fs::path(args[1]) : fs::path("/var/cache/orvalde/libxlsxwriter/test/functional/xlsx_files");
    try {
        orvalde::testing::TempDir dir("orvalde-bench");
        const fs::path small = dir / "small.xlsx";
        orvalde::testing::make_workbook(small.string(), {{"Sheet1", {{"A1", "1"}}}, {"データ", {{"A1", "2"}}}});
        const fs::path data = orvalde::bench::write_data_workbook(dir / "data.xlsx", 1000);
        const fs::path big = orvalde::bench::write_data_workbook(dir / "big.xlsx", 2500);
        fs::create_directories(dir / "work");
        uno::Engine engine;
        if (!engine.reader().is()) throw std::runtime_error("the engine's reader is not there");
        for (const auto& [what, file] : {std::pair{"small workbooks (two sheets)", small},
                                         {"data workbooks (3 sheets of 1,000 rows)", data},
                                         {"big data workbooks (3 sheets of 2,500 rows)", big}}) {
            Figures figures;
            measure(engine, file, dir / "work", figures);  // the first one warms the engine
            figures = {};
            for (int i = 0; i < rounds; ++i) measure(engine, file, dir / "work", figures);
            report(what, figures);
        }
        std::vector<fs::path> reference;
        if (fs::is_directory(reference_folder))
            for (const auto& e : fs::directory_iterator(reference_folder))
                if (e.path().extension() == ".xlsx") reference.push_back(e.path());
        std::sort(reference.begin(), reference.end());
        Figures figures;
        const std::size_t every = quick ? 100 : 10;
        for (std::size_t i = 0; i < reference.size(); i += every) {
            try {
                measure(engine, reference[i], dir / "work", figures);
            } catch (const css::uno::Exception& e) {
                std::printf("%s: %s\n", reference[i].filename().c_str(), uno::to_utf8(e.Message).c_str());
            }
        }
        if (!figures.floor.empty()) report("reference workbooks (every tenth)", figures);
        std::printf("\nfingerprint figures done\n");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
