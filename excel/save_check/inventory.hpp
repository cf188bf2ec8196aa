// What a workbook holds that the engine's save can drop and the program
// cannot put back: counted per sheet and for the whole workbook, so that a
// save that keeps fewer of them is refused.
#pragma once

#include "excel/save_check/cell_formats.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/save_check.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::save_check {

// How many of each kind ("ピボットテーブル", "埋め込みオブジェクト", ...) a
// sheet or the workbook holds; kinds a workbook does not have are absent.
using Counts = std::map<std::string, int>;

struct Inventory {
    std::vector<std::string> sheet_names;      // in the workbook's order
    std::map<std::string, std::string> types;  // sheet -> "worksheet", "chartsheet", "dialogsheet", ...
    std::map<std::string, Counts> sheets;      // by sheet name
    Counts workbook;
    // The used area as the file states it, and what the cells show, by sheet
    // name; the default cell format's font and alignment.
    std::map<std::string, std::string> dimensions;
    std::map<std::string, SheetCells> cells;
    CellDefaults cell_defaults;
    // What the workbook's protection and each sheet's say (protection_terms).
    std::string workbook_protection;
    std::map<std::string, std::string> sheet_protections;
    // Table name -> its range and columns, and what it says of its style and
    // totals row (table_settings).
    std::map<std::string, std::pair<std::string, std::string>> tables;
};

// What a workbook's or sheet's protection element says: its attributes other
// than those at their defaults, booleans as 0/1, a legacy password's hash in
// capitals, sorted ("lockStructure=1 workbookPassword=CC3D "); "" for an
// element that protects nothing, or none.
std::string protection_terms(pugi::xml_node protection);

// Throws PackageError when the package does not open as a workbook.
Inventory read_inventory(const Package& package);

// The same, with each sheet given as its part is read for something else, so
// that a sheet is parsed once: the workbook's part on construction (throws
// PackageError), then add_sheet for every sheet, then take.
class InventoryReader {
public:
    explicit InventoryReader(const Package& package);
    ~InventoryReader();
    InventoryReader(const InventoryReader&) = delete;
    InventoryReader& operator=(const InventoryReader&) = delete;
    void add_sheet(const std::string& name, const Relationship& part, pugi::xml_node root);
    Inventory take();

private:
    friend Inventory read_inventory(const Package& package);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the saved workbook holds fewer of than the original, for sheets of the
// same name in both (a macro may delete, add and rename sheets; the sheets as
// a whole are checked against the engine's own list, see sheet_differences).
std::vector<Finding> inventory_losses(const Inventory& before, const Inventory& after);

// How the sheets of a saved workbook differ from the ones the engine held
// (or the ones of the file it loaded), e.g. "シート「a」（名前が「a -1」になる）",
// "シート「b」（失われる）", "シート「c」（増える）"; empty when they are the same
// names in the same order.
std::vector<Finding> sheet_differences(const std::vector<std::string>& expected, const std::vector<std::string>& found);

}  // namespace orvalde::save_check
