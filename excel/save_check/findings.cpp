/*
 * Merges faults that share invariant, place, subject and damage into one line of text. add()
 * appends the item to its group or opens a new group at the end, so list() returns findings in the
 * order in which their first fault arrived; text_of() words each group.
 */
#include "excel/save_check/findings.hpp"

#include <algorithm>

namespace orvalde::save_check {

namespace {

constexpr std::size_t kItemsNamed = 5;  // items listed per finding before "ほか N 件"

}  // namespace

void Findings::add(Invariant invariant, const std::string& where, const std::string& item, const std::string& subject,
                   const std::string& what) {
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) {
        return x.invariant == invariant && x.where == where && x.subject == subject && x.what == what;
    });
    if (g == groups_.end()) g = groups_.insert(groups_.end(), Group{invariant, where, subject, what, {}});
    g->items.push_back(item);
}

std::vector<Finding> Findings::list() const {
    std::vector<Finding> out;
    for (const auto& g : groups_) out.push_back({g.invariant, text_of(g)});
    return out;
}

std::string Findings::text_of(const Group& g) {
    // "セル E4", "セル E5" -> "セル E4, E5"
    std::string items;
    std::string label;
    for (std::size_t i = 0; i < g.items.size() && i < kItemsNamed; ++i) {
        std::string item = g.items[i];
        if (item.empty()) continue;
        const auto space = item.find(' ');
        if (space != std::string::npos && !label.empty() && item.compare(0, space + 1, label) == 0) {
            item.erase(0, space + 1);
        } else if (space != std::string::npos && label.empty()) {
            label = item.substr(0, space + 1);
        }
        items += (items.empty() ? "" : ", ") + item;
    }
    // Seven items give at most five names and then ほか 2 件.
    if (g.items.size() > kItemsNamed) items += " ほか " + std::to_string(g.items.size() - kItemsNamed) + " 件";
    // A closing bracket takes の directly, as in 列「Total」の数式; otherwise a space goes before it, as
    // in セル E4 の数式.
    if (!items.empty()) items += items.ends_with("」") ? "の" : " の";
    return g.where + "の" + items + g.subject + "（" + g.what + "）";
}

}  // namespace orvalde::save_check
