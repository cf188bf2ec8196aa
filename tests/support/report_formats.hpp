// The number formats of a change report's cells, as a reader of the file
// sees them.
#pragma once

#include "text/package.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvalde::testing {

// The number format of each change's value after (column G of the first
// sheet), by its cell (column C): "" for none.
inline std::map<std::string, std::string> formats_after(const std::filesystem::path& report) {
    using package::child;
    using package::each;
    const package::Package package = package::Package::open_file(report);
    const pugi::xml_document styles = package.xml("xl/styles.xml");
    std::map<std::string, std::string> codes;  // by numFmtId
    each(child(styles.document_element(), "numFmts"), "numFmt",
         [&](pugi::xml_node f) { codes[f.attribute("numFmtId").value()] = f.attribute("formatCode").value(); });
    std::vector<std::string> style_codes;
    each(child(styles.document_element(), "cellXfs"), "xf",
         [&](pugi::xml_node xf) { style_codes.push_back(codes[xf.attribute("numFmtId").value()]); });
    std::map<std::string, std::string> out;
    const pugi::xml_document sheet = package.xml("xl/worksheets/sheet1.xml");
    each(child(sheet.document_element(), "sheetData"), "row", [&](pugi::xml_node row) {
        std::string cell, code;
        each(row, "c", [&](pugi::xml_node c) {
            const std::string at = c.attribute("r").value();
            if (at.starts_with('C')) cell = child(child(c, "is"), "t").text().get();
            if (at.starts_with('G')) code = style_codes.at(c.attribute("s").as_uint());
        });
        out[cell] = code;
    });
    return out;
}

}  // namespace orvalde::testing
