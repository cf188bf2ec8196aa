/*
 * Gives a cell format a different number format by editing the parsed styles part in place.
 * with_code finds the cell format that a style index names, has id_of find or add the number
 * format code, then reuses the cell format or appends a changed copy. Additions to the cell
 * formats go at the end of the list, so indices that cells already hold stay true. Both methods
 * set changed_ when they add something.
 */
#include "excel/patch/number_formats.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace orvalde::patch {

namespace {

// The first number format id a file may define for itself; those below are
// the format's own.
constexpr unsigned kFirstCustomId = 164;

// The whole text must be one unsigned number: "12a", "-1", an empty text and a value too large for
// unsigned all give nothing.
std::optional<unsigned> number(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The count an element states of its children, kept true where it states one.
void recount(pugi::xml_node list, const std::string& child) {
    pugi::xml_attribute count = list.attribute("count");
    if (!count) return;
    unsigned n = 0;
    for (pugi::xml_node c = list.child(child.c_str()); c; c = c.next_sibling(child.c_str())) ++n;
    count.set_value(n);
}

// An attribute's value as the part is printed: unescaped.
std::string attribute_text(std::string_view text) {
    // Attribute values stay undecoded in the parsed part and are printed without escaping, so a
    // code must be escaped before it is compared or stored. Quotes are replaced here: 0"kg"
    // becomes 0&quot;kg&quot;.
    std::string out;
    for (const char c : escaped(text)) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

}  // namespace

std::unique_ptr<NumberFormats> NumberFormats::parse(const std::string& styles) {
    auto part = RawPart::parse(styles);
    // with_code takes its formats from cellXfs, so a part without that list is refused here.
    if (!part || !part->child(part->root(), "cellXfs")) return nullptr;
    return std::unique_ptr<NumberFormats>(new NumberFormats(std::move(part)));
}

unsigned NumberFormats::id_of(const std::string& code) {
    if (code == "General") return 0;
    pugi::xml_node root = part_->root();
    const std::string fmt_name = part_->name("numFmt");
    pugi::xml_node formats = part_->child(root, "numFmts");
    unsigned next = kFirstCustomId;
    for (pugi::xml_node f = formats.child(fmt_name.c_str()); f; f = f.next_sibling(fmt_name.c_str())) {
        const auto id = number(f.attribute("numFmtId").value());
        if (id && f.attribute("formatCode").value() == attribute_text(code)) return *id;
        // Keeps next above every id seen, so a new one cannot collide: with 164 and 170 present it
        // ends at 171, with none it stays 164.
        if (id) next = std::max(next, *id + 1);
    }
    if (!formats) {
        // The first of the styles part's elements.
        const std::string name = part_->name("numFmts");
        formats = root.prepend_child(name.c_str());
        // recount only updates a count that exists, so the new list starts with one.
        formats.append_attribute("count").set_value(0);
    }
    pugi::xml_node made = formats.append_child(fmt_name.c_str());
    made.append_attribute("numFmtId").set_value(next);
    made.append_attribute("formatCode").set_value(attribute_text(code).c_str());
    recount(formats, fmt_name);
    changed_ = true;
    return next;
}

std::string NumberFormats::with_code(const std::string& style, const std::string& code) {
    // Asking again for the same pair must give the same index; without this lookup each request
    // would append another copy.
    const auto made = made_.find({style, code});
    if (made != made_.end()) return made->second;
    const auto index = number(style);
    if (!index) return {};
    pugi::xml_node list = part_->child(part_->root(), "cellXfs");
    const std::string xf_name = part_->name("xf");
    pugi::xml_node xf = list.child(xf_name.c_str());
    unsigned count = 0;
    // Walks to the format at that index; running out of siblings means the style does not exist,
    // and returning before id_of leaves the part untouched.
    for (unsigned i = 0; xf && i < *index; ++i) xf = xf.next_sibling(xf_name.c_str());
    if (!xf) return {};
    for (pugi::xml_node c = list.child(xf_name.c_str()); c; c = c.next_sibling(xf_name.c_str())) ++count;
    const unsigned id = id_of(code);
    std::string result;
    // A missing numFmtId reads as 0, the id of "General", so such a format is returned as it is
    // for that code.
    if (xf.attribute("numFmtId").as_uint() == id) {
        result = style;
    } else {
        // The copy keeps the other attributes and children of the original. Its index is the count
        // taken before the append: with 5 formats, 0 to 4, it becomes 5.
        pugi::xml_node copy = list.append_copy(xf);
        pugi::xml_attribute format = copy.attribute("numFmtId");
        if (!format) format = copy.prepend_attribute("numFmtId");
        format.set_value(id);
        pugi::xml_attribute apply = copy.attribute("applyNumberFormat");
        if (!apply) apply = copy.append_attribute("applyNumberFormat");
        apply.set_value("1");
        recount(list, xf_name);
        result = std::to_string(count);
        changed_ = true;
    }
    made_[{style, code}] = result;
    return result;
}

}  // namespace orvalde::patch
