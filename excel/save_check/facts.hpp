// What the checker compares, read from one package.
#pragma once

#include "excel/save_check/package.hpp"
#include "excel/save_check/save_check.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvalde::save_check {

// Something wrong within one package. A fault the original has too, at the
// same place and item, was not made by the save.
struct Fault {
    Invariant invariant;
    std::string where;    // "シート「Sheet1」", "名前「Total」", "テーブル「Table1」"
    std::string item;     // "セル D9", "範囲 A1:B5", "列「Total」" or ""
    std::string subject;  // "数式", "入力規則", "オートフィルター", ...
    std::string what;     // "かっこの対応が崩れる"
};

struct StoredResult {
    std::string formula;
    std::string type;   // the cell's t: "e" for an error, "" for a number, ...
    std::string value;  // "#NUM!", "0", ...
};

struct SheetFacts {
    std::map<std::string, std::string> comment_authors;  // cell -> author
    bool header_picture = false;                         // &G in a header or footer
    bool header_media = false;                           // its drawing and every picture of it present
    bool chart_sheet = false;
    int charts = 0;  // in its drawing
    // Formulas' stored results, by cell: those that are errors, and those of
    // the cells asked for (see read_facts).
    std::map<std::string, StoredResult> results;
};

struct WorkbookFacts {
    std::map<std::string, SheetFacts> sheets;  // by sheet name
    std::vector<Fault> faults;
    bool read_only_recommended = false;
    bool manual_calculation = false;
};

// Called with each sheet's part as it is read (a worksheet's or a chart
// sheet's), for other readers of the same part.
using SheetReader = std::function<void(const std::string& name, const Relationship& part, pugi::xml_node root)>;

// Sheet name -> the cells whose formula's result to keep whatever it is.
using ResultsAsked = std::map<std::string, std::set<std::string>>;

// Throws PackageError when the package does not open as a workbook.
WorkbookFacts read_facts(const Package& package, const SheetReader& also = {}, const ResultsAsked* asked = nullptr);

// Whether the <workbook> element recommends opening the file read-only.
bool read_only_recommended(pugi::xml_node workbook);

}  // namespace orvalde::save_check
