/*
 * Edits two parts of a workbook's package, each from its bytes to new bytes: parse into a RawPart,
 * change the tree, print it. chain_without drops entries from the calculation chain, and
 * calculated_on_load sets a flag in the workbook part. The two share no state, and both throw
 * PartRefused instead of returning a part they could not parse exactly.
 */
#include "excel/patch/package_parts.hpp"

#include "excel/patch/raw_part.hpp"

#include <array>

namespace orvalde::patch {

// The calculation chain without the cells that lost their formula; each
// entry names its sheet or takes the one before it.
std::string chain_without(const std::string& bytes, const std::map<std::string, std::set<Place>>& removed_by_id) {
    auto part = RawPart::parse(bytes);
    if (!part) throw PartRefused{"the calculation chain would not come out as it is"};
    const std::string cell_name = part->name("c");
    std::string sheet;
    pugi::xml_node entry = part->root().child(cell_name.c_str());
    std::size_t left = 0;
    while (entry) {
        // Taken before the entry may be removed, since a removed node can no longer lead to its
        // sibling.
        pugi::xml_node next = entry.next_sibling(cell_name.c_str());
        // An entry without "i" belongs to the sheet last named, so `sheet` carries over from one
        // entry to the next, also from one that is then removed.
        if (entry.attribute("i")) sheet = entry.attribute("i").value();
        const auto found = removed_by_id.find(sheet);
        const auto place = parse_reference(entry.attribute("r").value());
        if (found != removed_by_id.end() && place && found->second.contains(*place)) {
            // A removed entry that names the sheet hands its "i" to a next one that has none,
            // which would otherwise fall to the sheet before. For A1 (i=1), A2, A3, removing A1
            // leaves A2 with i=1; removing A2 as well passes it on to A3.
            if (next && entry.attribute("i") && !next.attribute("i"))
                (next.attribute("r") ? next.insert_attribute_after("i", next.attribute("r"))
                                     : next.append_attribute("i"))
                    .set_value(entry.attribute("i").value());
            entry.parent().remove_child(entry);
        } else {
            ++left;
        }
        entry = next;
    }
    if (left == 0) throw PartRefused{"the calculation chain would be empty"};
    return part->print();
}

// The workbook asks to be calculated on opening.
std::string calculated_on_load(const std::string& bytes) {
    auto part = RawPart::parse(bytes);
    if (!part) throw PartRefused{"the workbook part would not come out as it is"};
    pugi::xml_node root = part->root();
    pugi::xml_node calc = part->child(root, "calcPr");
    if (!calc) {
        // In its place among the workbook's elements.
        constexpr std::array kAfter{"oleSize",        "customWorkbookViews", "pivotCaches",
                                    "smartTagPr",     "smartTagTypes",       "webPublishing",
                                    "fileRecoveryPr", "webPublishObjects",   "extLst"};
        pugi::xml_node before;
        // Stops at the first child that must come after calcPr. With sheets, definedNames and
        // extLst, the new element goes before extLst; with none of the listed names present it
        // goes last.
        for (pugi::xml_node n = root.first_child(); n && !before; n = n.next_sibling())
            for (const char* name : kAfter)
                if (part->name(name) == n.name()) before = n;
        const std::string name = part->name("calcPr");
        calc = before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
    }
    // An existing calcPr keeps its other attributes; only this one is added or overwritten.
    pugi::xml_attribute full = calc.attribute("fullCalcOnLoad");
    if (!full) full = calc.append_attribute("fullCalcOnLoad");
    full.set_value("1");
    return part->print();
}

}  // namespace orvalde::patch
