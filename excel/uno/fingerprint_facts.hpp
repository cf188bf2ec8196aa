// The fingerprint's facts as they are gathered; internal to the reader
// that runs in the engine. This header pulls in UNO.
#pragma once

#include "excel/uno/fingerprint.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/beans/Property.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertySetInfo.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvalde::uno {

// A fact that never matches: what was too big to measure.
inline constexpr const char* kUnmeasured = "unmeasured";

template <class T>
css::uno::Sequence<T> listed(std::initializer_list<T> items) {
    return css::uno::Sequence<T>(items.begin(), static_cast<sal_Int32>(items.size()));
}

// Whether a fact named `name` is the same before and after.
bool same_fact(const std::string& name, const css::uno::Any& a, const css::uno::Any& b);

// Whether a value of the type holds objects, which compare by identity.
bool holds_objects(const css::uno::Type& type);
// Properties that follow from the cells' contents or the view, not from what a macro set.
const std::set<OUString>& skipped_properties();
// The properties of plain value (not objects, not skipped) that `info`
// lists and `except` does not.
css::uno::Sequence<OUString> readable_names(const css::uno::Reference<css::beans::XPropertySetInfo>& info,
                                            const css::uno::Reference<css::beans::XPropertySetInfo>& except = {});
// Those of the `count` names at `names` that `info` lists.
css::uno::Sequence<OUString> listed_names(const css::uno::Reference<css::beans::XPropertySetInfo>& info,
                                          const char* const* names, std::size_t count);

class Facts {
public:
    void add(const std::string& name, const css::uno::Any& value) { facts_.emplace_back(name, value); }
    void add(const std::string& name, const OUString& value) { add(name, css::uno::Any(value)); }

    // Every property of plain value the object has (objects within it are
    // left to the callers that know them), but those `except` lists.
    void all_of(const std::string& name, const css::uno::Reference<css::uno::XInterface>& object,
                const css::uno::Reference<css::beans::XPropertySetInfo>& except = {});

    // The named properties, in one call.
    template <std::size_t N>
    void these(const std::string& name, const css::uno::Reference<css::uno::XInterface>& object,
               const std::array<const char*, N>& names) {
        const css::uno::Reference<css::beans::XMultiPropertySet> properties(object, css::uno::UNO_QUERY);
        if (!properties.is()) return;
        const auto known = listed_names(properties->getPropertySetInfo(), names.data(), N);
        add(name, css::uno::Any(properties->getPropertyValues(known)));
    }

    void unmeasured(const std::string& why) { add(kUnmeasured, css::uno::Any(to_ou(why))); }

    Fingerprint take() { return std::move(facts_); }

private:
    Fingerprint facts_;
};

// Facts of a fingerprint taken before, by name.
using FactIndex = std::map<std::string, css::uno::Any>;

// The sheet's rows and columns: after the macros (with `before`), as far as
// they were compared before.
void lines_of(Facts& facts, const std::string& name, const css::uno::Reference<css::sheet::XSpreadsheet>& sheet,
              const FactIndex* before);

// The cells of the ranges in one form whatever the grouping: columns in
// bands, each with the rows it covers (band start, band end, count of row
// pairs, first and last row of each).
css::uno::Any canonical(const std::vector<css::table::CellRangeAddress>& ranges);
std::vector<css::table::CellRangeAddress> ranges_of(const css::uno::Sequence<sal_Int32>& canonical);

// A sheet's fact of which cells have which number format.
inline constexpr const char* kNumbersFact = ".numbers";
css::uno::Any numbers_fact(const std::map<sal_Int32, std::vector<css::table::CellRangeAddress>>& numbers);

// The ranges of equal look of the sheet, each with its look, and its cells'
// number formats.
void formats_of(Facts& facts, const std::string& name, const css::uno::Reference<css::sheet::XSpreadsheet>& sheet);

}  // namespace orvalde::uno
