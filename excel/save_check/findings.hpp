// Faults of one place, subject and kind gathered into one finding:
// "シート「集計」のセル E4, E5 の数式（かっこの対応が崩れる）".
#pragma once

#include "excel/save_check/facts.hpp"
#include "excel/save_check/save_check.hpp"

#include <string>
#include <vector>

namespace orvalde::save_check {

class Findings {
public:
    // `where` names the place ("シート「集計」", "ブック全体"), `item` the cell or
    // range within it ("セル E4") or nothing, `what` the damage ("失われる").
    void add(Invariant invariant, const std::string& where, const std::string& item, const std::string& subject,
             const std::string& what);
    void add(const Fault& f) { add(f.invariant, f.where, f.item, f.subject, f.what); }
    std::vector<Finding> list() const;

private:
    struct Group {
        Invariant invariant;
        std::string where, subject, what;
        std::vector<std::string> items;
    };
    static std::string text_of(const Group& g);
    std::vector<Group> groups_;
};

inline std::string sheet_where(const std::string& name) { return "シート「" + name + "」"; }

}  // namespace orvalde::save_check
