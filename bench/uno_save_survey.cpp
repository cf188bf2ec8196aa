// What the LibreOffice engine's save keeps of Excel-made workbooks: each one
// copied to a temporary folder, put through the engine as a run does (a
// macro that changes nothing, the save checked), and compared with its
// original: the run's result, cell values, and counts of features.
//
//   bench_uno_save_survey [--quick] [folder, default: the libxlsxwriter reference files] [name part ...]
//
// --quick: every hundredth workbook; to see that it runs.
//
// .xls workbooks are compared by their stored values and formula results.
//
// One line per workbook, then per family (the name without its number): how
// many ran OK, failed, kept their values, and which features they lost.
#include "excel/save_check/compound_file.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/uno/uno_host.hpp"
#include "text/package.hpp"
#include "tests/support/uno_engine_trial.hpp"
#include "tests/support/uno_workbook_contents.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvalde::testing::WorkbookContents;

// A file that cannot be opened reads as an empty string, the same as a file without bytes.
std::string bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Drops the extension, then the digits at the end: "chart_bar01.xlsx" belongs to "chart_bar".
// Digits further in stay, and a name made of digits alone gives the empty family.
std::string family_of(const std::string& file) {
    std::string stem = fs::path(file).stem().string();
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    return stem;
}

// The separator goes in front of an item only once something has been written, so "a" and "b" give
// "a; b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator = "; ") {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : separator) + i;
    return out;
}

// Lower-cases the extension and keeps its dot. The cast to unsigned char is needed because tolower
// is undefined for negative values other than EOF.
std::string ext_of(const std::string& name) {
    std::string ext = fs::path(name).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Whether an .xls was written by patching its workbook stream: the other
// streams (which the engine's save writes anew) and the stream's first
// record (its maker's version) as they were.
bool xls_streams_kept(const fs::path& original, const fs::path& saved) {
    try {
        const orvalde::save_check::CompoundFile a{orvalde::save_check::Source{original}};
        const orvalde::save_check::CompoundFile b{orvalde::save_check::Source{saved}};
        for (const char* name : {"\x05SummaryInformation", "\x05DocumentSummaryInformation", "\x01CompObj"})
            if (a.stream(name) != b.stream(name)) return false;
        const auto before = a.stream("Workbook"), after = b.stream("Workbook");
        return before && after && before->substr(0, 20) == after->substr(0, 20);
    } catch (const orvalde::package::PackageError&) {
        return false;
    }
}

// How many stored values and formula results of an .xls differ after the
// save, and the first few of them.
std::string xls_value_differences(const fs::path& original, const fs::path& saved) {
    using orvalde::save_check::XlsCell;
    // An empty result means that the values were kept. A workbook that cannot be read therefore
    // has to come back as a non-empty text, which the catch below sees to, or main would count it
    // as kept.
    try {
        const auto before = orvalde::save_check::read_xls_facts(original);
        const auto after = orvalde::save_check::read_xls_facts(saved);
        int differ = 0;
        std::string first;
        auto text = [](const XlsCell& c) {
            return c.kind == XlsCell::Kind::text    ? "\"" + c.text + "\""
                   : c.kind == XlsCell::Kind::error ? c.text
                                                    : std::to_string(c.number);
        };
        // The walk follows the original's cells, so a cell found only in the saved workbook is not
        // counted. Sheets are matched by name: under a new name, a sheet's cells count as gone.
        for (const auto& [sheet, cells] : before.cells) {
            const auto now = after.cells.find(sheet);
            for (const auto& [at, cell] : cells) {
                // Stays null when either the sheet or the cell is gone from the saved workbook.
                const XlsCell* kept = nullptr;
                if (now != after.cells.end())
                    if (auto c = now->second.find(at); c != now->second.end()) kept = &c->second;
                // Numbers may differ by less than a billionth of the original: 1000 accepts a
                // change below 0.000001. For an original of 0 that margin is 0 and the comparison
                // is strict, so the plain equality is what lets 0 match 0.
                const bool same = kept && kept->kind == cell.kind && kept->text == cell.text &&
                                  (kept->number == cell.number ||
                                   std::fabs(kept->number - cell.number) < 1e-9 * std::fabs(cell.number));
                // An empty text that the save dropped is no loss.
                if (same || (cell.kind == XlsCell::Kind::text && cell.text.empty() && !kept)) continue;
                // Every difference is counted, but only the first three are described. Positions
                // print one higher than they are stored, so (0, 2) reads 1:3.
                if (++differ <= 3)
                    first += " " + sheet + "!" + std::to_string(at.first + 1) + ":" + std::to_string(at.second + 1) +
                             " " + text(cell) + " -> " + (kept ? text(*kept) : std::string("none"));
            }
        }
        return differ ? std::to_string(differ) + " cells" + first : "";
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
}

// Each workbook that ran counts in total and in either ok or failed. values_kept grows only along
// with ok, so it never exceeds it.
struct Family {
    int total = 0, ok = 0, failed = 0, values_kept = 0;
    std::map<std::string, int> changes;  // feature -> workbooks where it changed
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool quick = std::erase(args, "--quick") > 0;
    const fs::path source =
        !args.empty() ? fs::path(args[0]) : fs::path("/var/cache/orvalde/libxlsxwriter/test/functional/xlsx_files");
    const std::vector<std::string> parts(args.begin() + std::min<std::ptrdiff_t>(std::ssize(args), 1), args.end());
    if (!fs::is_directory(source)) {
        std::cerr << source << " is missing; scripts/setup.sh fetches it\n";
        return 1;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(source)) {
        const std::string name = e.path().filename().string();
        const auto ext = e.path().extension();
        if (ext != ".xlsx" && ext != ".xlsm" && ext != ".xls") continue;
        if (!parts.empty() &&
            std::none_of(parts.begin(), parts.end(), [&](const auto& p) { return name.find(p) != std::string::npos; }))
            continue;
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (quick) {
        std::vector<fs::path> few;
        for (std::size_t i = 0; i < files.size(); i += 100) few.push_back(files[i]);
        files = std::move(few);
    }

    try {
        orvalde::testing::TempDir dir("orvalde-survey");
        // ORVALDE_SURVEY_ENGINE_SAVE=1: every save by the engine, none by
        // writing the changed cells into the file.
        orvalde::UnoHostOptions options;
        options.patch_saves = std::getenv("ORVALDE_SURVEY_ENGINE_SAVE") == nullptr;
        const auto host = orvalde::make_uno_host(options);
        // ORVALDE_SURVEY_WRITES=1: the macro writes a number, a text and a
        // formula below the first sheet's used area; =values: the number
        // and the text only.
        const char* writes_env = std::getenv("ORVALDE_SURVEY_WRITES");
        const bool writes = writes_env != nullptr;
        orvalde::testing::EngineTrial trial(*host, dir.path(), writes, writes && std::string(writes_env) == "values");
        int patched = 0;
        std::map<std::string, Family> families;
        int n = 0, unchanged = 0;
        double seconds = 0;
        for (const auto& original : files) {
            const std::string name = original.filename().string();
            const fs::path copy = dir / name;
            fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
            const auto result = trial.run(copy);
            seconds += result.seconds;
            if (result.unchanged) ++unchanged;
            ++n;
            Family& family = families[family_of(name)];
            ++family.total;
            std::string line = name + "\t" + (result.ok ? "OK" : "FAILED") + "\t" +
                               std::to_string(static_cast<int>(result.seconds * 1000)) + " ms" +
                               (result.ok && !result.unchanged && !writes ? "\tmarked changed without a change" : "");
            if (result.ok && ext_of(name) == ".xls") {
                ++family.ok;
                const auto values = xls_value_differences(original, copy);
                if (values.empty()) ++family.values_kept;
                if (!result.unchanged) {
                    const bool own = xls_streams_kept(original, copy);
                    if (own) ++patched;
                    line += own ? "\tcells written into the file" : "\tsaved by the engine";
                }
                if (!values.empty()) line += "\tvalues: " + values;
            } else if (result.ok) {
                ++family.ok;
                // Written into its own file: no part but the sheets, the
                // workbook part and the calculation chain differs.
                if (!result.unchanged) try {
                        const auto a = orvalde::package::Package::open_file(original);
                        const auto b = orvalde::package::Package::open_file(copy);
                        bool own = a.part_names() == b.part_names();
                        for (const auto& part : a.part_names())
                            if (own && !part.starts_with("xl/worksheets/sheet") && part != "xl/workbook.xml" &&
                                part != "xl/calcChain.xml" && a.read(part) != b.read(part))
                                own = false;
                        if (own) ++patched;
                        line += own ? "\tcells written into the file" : "\tsaved by the engine";
                    } catch (const orvalde::package::PackageError& e) {
                        line += std::string("\tnot a package: ") + e.what();
                    }
                WorkbookContents before, after;
                try {
                    before = orvalde::testing::read_contents(original);
                    after = orvalde::testing::read_contents(copy);
                } catch (const std::exception& e) {
                    std::cout << line << "\tunreadable: " << e.what() << std::endl;
                    continue;
                }
                const auto values = orvalde::testing::value_differences(before, after);
                if (values.empty() && before.sheet_names == after.sheet_names) ++family.values_kept;
                if (before.sheet_names != after.sheet_names) line += "\tsheet names changed";
                if (!values.empty()) line += "\tvalues: " + joined(values);
                const auto features = orvalde::testing::feature_losses(before, after);
                for (const auto& f : features) ++family.changes[f.substr(0, f.find(':'))];
                if (!features.empty()) line += "\tlost: " + joined(features);
            } else {
                ++family.failed;
                line += std::string("\t") + (bytes_of(copy) == bytes_of(original) ? "original on disk" : "CHANGED") +
                        "\t" + result.message;
            }
            std::cout << line << std::endl;
            // ORVALDE_SURVEY_KEEP=folder keeps every saved workbook there, to look at.
            if (const char* keep = std::getenv("ORVALDE_SURVEY_KEEP"))
                fs::copy_file(copy, fs::path(keep) / name, fs::copy_options::overwrite_existing);
        }
        std::printf("\n%d workbooks, %.0f ms per workbook on average\n", n, n ? seconds * 1000 / n : 0.0);
        std::printf("%d of them unchanged by the macro: a run leaves their files as they are\n", unchanged);
        std::printf("%d of them saved by writing the changed cells into the file\n\n", patched);
        std::printf("%-24s %5s %5s %6s %7s  lost features (workbooks)\n", "family", "files", "OK", "failed", "values");
        for (const auto& [name, f] : families) {
            std::vector<std::string> changes;
            for (const auto& [feature, count] : f.changes)
                changes.push_back(feature + " (" + std::to_string(count) + ")");
            std::printf("%-24s %5d %5d %6d %7d  %s\n", name.c_str(), f.total, f.ok, f.failed, f.values_kept,
                        joined(changes, ", ").c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
