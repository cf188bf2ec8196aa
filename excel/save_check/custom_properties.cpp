/*
 * Puts custom document properties that came through a save back into the form the original package
 * gave them. Both parts are parsed and indexed by property name, then each pair is compared by
 * value rather than by declared type. If the two sets agree, dropped empty texts aside, the
 * original part's text replaces the saved one whole. Otherwise the properties whose values match
 * are swapped back one by one inside the saved document, which is then written out again.
 */
#include "excel/save_check/custom_properties.hpp"

#include <cstdlib>
#include <sstream>
#include <string_view>

namespace orvalde::save_check {

namespace {

std::string custom_part(const Package& pkg) {
    for (const auto& [id, rel] : pkg.relationships(""))
        if (rel.type == "custom-properties" && pkg.has(rel.target)) return rel.target;
    return {};
}

// A property wraps its value in a typed child element, so the first element child is taken and
// text or comment nodes before it are passed over. A null node comes back when there is none,
// which same_value() treats as a mismatch.
pugi::xml_node value_of(pugi::xml_node property) {
    for (pugi::xml_node c = property.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return c;
    return {};
}

bool is_number_type(std::string_view type) {
    for (std::string_view t :
         {"i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "uint", "r4", "r8", "decimal"})
        if (type == t) return true;
    return false;
}

bool is_text_type(std::string_view type) { return type == "lpwstr" || type == "lpstr" || type == "bstr"; }

std::string_view truth(std::string_view s) { return s == "1" || s == "true" ? "true" : "false"; }

// Whether two properties hold the same value, whatever type of number or
// text each was written with.
bool same_value(pugi::xml_node a, pugi::xml_node b) {
    const pugi::xml_node va = value_of(a), vb = value_of(b);
    if (!va || !vb) return false;
    const std::string_view ta = local(va.name()), tb = local(vb.name());
    const std::string_view sa = va.text().get(), sb = vb.text().get();
    if (is_number_type(ta) && is_number_type(tb)) {
        char* end_a = nullptr;
        char* end_b = nullptr;
        // An i4 of "5" and an r8 of "5" both parse to 5.0 and match. The end pointers must reach
        // the terminator, so "5x" does not equal 5 on the strength of its leading digit.
        const double x = std::strtod(va.text().get(), &end_a), y = std::strtod(vb.text().get(), &end_b);
        return *end_a == '\0' && *end_b == '\0' && x == y;
    }
    if (is_text_type(ta) && is_text_type(tb)) return sa == sb;
    if (ta == "bool" && tb == "bool") return truth(sa) == truth(sb);
    // Vectors and blobs are compared by type and text only when they hold no
    // elements.
    return ta == tb && sa == sb && !value_of(va) && !value_of(vb);
}

bool empty_text(pugi::xml_node property) {
    const pugi::xml_node v = value_of(property);
    return v && is_text_type(local(v.name())) && std::string_view(v.text().get()).empty();
}

// emplace keeps the first property of a repeated name. The nodes are handles into the parsed
// document, which must outlive the map.
std::map<std::string, pugi::xml_node> by_name(pugi::xml_node properties) {
    std::map<std::string, pugi::xml_node> out;
    each(properties, "property", [&](pugi::xml_node p) { out.emplace(attr(p, "name").value(), p); });
    return out;
}

}  // namespace

std::map<std::string, std::string> custom_properties_restored(const Package& original, const Package& saved) {
    const std::string was_part = custom_part(original), part = custom_part(saved);
    if (was_part.empty() || part.empty()) return {};
    const pugi::xml_document before = original.xml(was_part);
    pugi::xml_document after = saved.xml(part);
    const auto was = by_name(child(before, "Properties"));
    const auto now = by_name(child(after, "Properties"));

    bool all_kept = true;
    for (const auto& [name, p] : was) {
        const auto n = now.find(name);
        // A missing property is tolerated if it was an empty text; one that is still there must
        // have the same value.
        if (n == now.end() ? !empty_text(p) : !same_value(p, n->second)) all_kept = false;
    }
    for (const auto& [name, p] : now)
        if (!was.contains(name)) all_kept = false;
    if (all_kept) {
        if (*original.read(was_part) == *saved.read(part)) return {};
        return {{part, *original.read(was_part)}};
    }

    bool changed = false;
    for (const auto& [name, p] : now) {
        const auto w = was.find(name);
        if (w == was.end() || !same_value(w->second, p)) continue;
        // The original's element in the saved one's place, under the saved
        // one's number, which must stay unique in the part.
        const std::string pid = attr(p, "pid").value();
        // The map is walked, not the sibling list, so removing p does not disturb the loop. pid
        // was copied into a string beforehand because its characters go away with the node.
        pugi::xml_node copy = p.parent().insert_copy_after(w->second, p);
        p.parent().remove_child(p);
        if (pugi::xml_attribute id = attr(copy, "pid")) id.set_value(pid.c_str());
        changed = true;
    }
    if (!changed) return {};
    std::ostringstream out;
    after.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return {{part, out.str()}};
}

}  // namespace orvalde::save_check
