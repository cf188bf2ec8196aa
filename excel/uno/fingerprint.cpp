/*
 * Describes an open workbook as an ordered list of named values and finds the first name at which
 * two such lists differ. The collection runs from the workbook's own properties, names and
 * database ranges to each sheet in turn, and every step appends to one Facts object. Most values
 * come through Facts::all_of, which reads whatever plain properties an object offers; objects it
 * leaves out, such as header texts or a conditional format's range, are read by code of their own.
 * Because lists are compared position by position, the order of the steps is part of the result
 * and has to be the same on both sides. The property names to read are cached across calls, under
 * a mutex.
 */
#include "excel/uno/fingerprint.hpp"

#include "excel/uno/fingerprint_facts.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/beans/Property.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertySetInfo.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XDocumentProperties.hpp>
#include <com/sun/star/document/XDocumentPropertiesSupplier.hpp>
#include <com/sun/star/drawing/XDrawPageSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XConditionalFormat.hpp>
#include <com/sun/star/sheet/XConditionalFormats.hpp>
#include <com/sun/star/sheet/XDatabaseRange.hpp>
#include <com/sun/star/sheet/XHeaderFooterContent.hpp>
#include <com/sun/star/sheet/XNamedRange.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XSheetAnnotation.hpp>
#include <com/sun/star/sheet/XSheetAnnotationsSupplier.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSheetCondition.hpp>
#include <com/sun/star/sheet/XSheetConditionalEntry.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableChart.hpp>
#include <com/sun/star/table/XTableChartsSupplier.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XMergeable.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <typelib/typedescription.hxx>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>

namespace orvalde::uno {

namespace {

using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

// Serves the workbook's names as well as a sheet's own; the prefix `name` keeps the two apart. An
// object that is no name container adds no facts.
void names_of(Facts& facts, const std::string& name, const Reference<css::uno::XInterface>& object) {
    const Reference<css::container::XNameAccess> names(object, UNO_QUERY);
    if (!names.is()) return;
    // The list of names is a fact of its own, ahead of the details, so an added or deleted name is
    // reported as a change of the list.
    facts.add(name, Any(names->getElementNames()));
    for (const OUString& each : names->getElementNames()) {
        const Reference<css::sheet::XNamedRange> range(names->getByName(each), UNO_QUERY);
        if (!range.is()) continue;
        const std::string at = name + "." + to_utf8(each);
        facts.add(at, range->getContent());
        facts.add(at + ".type", Any(range->getType()));
        // Relative references in the content are read from this position, so the same content at
        // another position can mean other cells.
        facts.add(at + ".at", Any(range->getReferencePosition()));
    }
}

// Shapes and comments are named by their index and charts by their name. The count or the list of
// names goes first, so an insertion shows there and not as a change of some later object.
void drawings_of(Facts& facts, const std::string& name, const Reference<css::sheet::XSpreadsheet>& sheet) {
    const Reference<css::drawing::XDrawPageSupplier> supplier(sheet, UNO_QUERY);
    if (supplier.is()) {
        // A sheet's drawings are only reached this way, though the
        // interface is marked as replaced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const auto page = supplier->getDrawPage();
#pragma GCC diagnostic pop
        facts.add(name + ".shapes", Any(page->getCount()));
        for (sal_Int32 i = 0; i < page->getCount(); ++i) {
            const Reference<css::drawing::XShape> shape(page->getByIndex(i), UNO_QUERY);
            if (!shape.is()) continue;
            const std::string at = name + ".shape" + std::to_string(i);
            // Position and size are added by hand because skipped_properties keeps all_of from
            // reading them: for a range of cells they only follow from rows and columns, but for a
            // shape they are its own.
            facts.add(at + ".at", Any(shape->getPosition()));
            facts.add(at + ".size", Any(shape->getSize()));
            facts.all_of(at, shape);
        }
    }
    const Reference<css::table::XTableChartsSupplier> charts(sheet, UNO_QUERY);
    if (charts.is()) {
        const Reference<css::container::XNameAccess> all(charts->getCharts(), UNO_QUERY_THROW);
        facts.add(name + ".charts", Any(all->getElementNames()));
        for (const OUString& chart : all->getElementNames()) {
            const Reference<css::table::XTableChart> each(all->getByName(chart), UNO_QUERY_THROW);
            // Only the ranges a chart takes its data from are recorded here.
            facts.add(name + ".chart." + to_utf8(chart), Any(each->getRanges()));
        }
    }
    const Reference<css::sheet::XSheetAnnotationsSupplier> notes(sheet, UNO_QUERY);
    if (notes.is()) {
        const Reference<css::container::XIndexAccess> all(notes->getAnnotations(), UNO_QUERY_THROW);
        facts.add(name + ".comments", Any(all->getCount()));
        for (sal_Int32 i = 0; i < all->getCount(); ++i) {
            const Reference<css::sheet::XSheetAnnotation> note(all->getByIndex(i), UNO_QUERY_THROW);
            const std::string at = name + ".comment" + std::to_string(i);
            facts.add(at, Any(note->getPosition()));
            // Text, author and date form one fact, so a change in one of them is reported under
            // this one name.
            facts.add(at + ".text", Any(listed({Reference<css::text::XSimpleText>(note, UNO_QUERY_THROW)->getString(),
                                                note->getAuthor(), note->getDate()})));
            facts.add(at + ".shown", Any(note->getIsVisible()));
        }
    }
}

void page_style_of(Facts& facts, const std::string& name, const Reference<css::lang::XComponent>& model,
                   const OUString& style) {
    const Reference<css::style::XStyleFamiliesSupplier> families(model, UNO_QUERY_THROW);
    const Reference<css::container::XNameAccess> pages(families->getStyleFamilies()->getByName("PageStyles"),
                                                       UNO_QUERY_THROW);
    // A sheet without a usable style name ends here too, and then has no page facts.
    if (!pages->hasByName(style)) return;
    const Reference<css::beans::XPropertySet> page(pages->getByName(style), UNO_QUERY_THROW);
    // The header and footer contents are objects, which all_of leaves out, so their texts are read
    // below.
    facts.all_of(name, page);
    // The texts of a header or footer that is off are not in the file, nor
    // those of left pages when they are the right pages' (shared), and
    // reading them costs more than all else of the style.
    auto is = [&](const char* property) {
        // A value that is not a boolean counts as no.
        bool yes = false;
        return (page->getPropertyValue(OUString::createFromAscii(property)) >>= yes) && yes;
    };
    for (const auto& [on, shared, left, right] :
         {std::array{"HeaderIsOn", "HeaderIsShared", "LeftPageHeaderContent", "RightPageHeaderContent"},
          std::array{"FooterIsOn", "FooterIsShared", "LeftPageFooterContent", "RightPageFooterContent"}}) {
        // Recorded whether on or off, so that switching a header off is a difference even though
        // its texts are then not read.
        facts.add(name + "." + on, Any(is(on)));
        if (!is(on)) continue;
        for (const char* part : {left, right}) {
            // Compares pointers, not texts, which works because `part` is copied from `left` or
            // `right` just above. With a header that is on and shared, only RightPageHeaderContent
            // is read.
            if (part == left && is(shared)) continue;
            const Reference<css::sheet::XHeaderFooterContent> content(
                page->getPropertyValue(OUString::createFromAscii(part)), UNO_QUERY);
            if (!content.is()) continue;
            facts.add(name + "." + part,
                      Any(listed({content->getLeftText()->getString(), content->getCenterText()->getString(),
                                  content->getRightText()->getString()})));
        }
    }
}

// Formats and their entries are numbered in the order the engine lists them, so a changed order
// counts as a difference.
void conditional_formats_of(Facts& facts, const std::string& name,
                            const Reference<css::beans::XPropertySet>& properties) {
    const Reference<css::sheet::XConditionalFormats> conditional(properties->getPropertyValue("ConditionalFormats"),
                                                                 UNO_QUERY);
    if (!conditional.is()) return;
    std::size_t counted = 0;
    for (const auto& format : conditional->getConditionalFormats()) {
        const std::string at = name + ".conditional" + std::to_string(counted++);
        const Reference<css::beans::XPropertySet> format_properties(format, UNO_QUERY_THROW);
        // The range is an object, so all_of would not record it; its addresses are taken instead.
        const Reference<css::sheet::XSheetCellRanges> range(format_properties->getPropertyValue("Range"), UNO_QUERY);
        if (range.is()) facts.add(at + ".range", Any(range->getRangeAddresses()));
        for (sal_Int32 e = 0; e < format->getCount(); ++e)
            facts.all_of(at + ".entry" + std::to_string(e),
                         format->getByIndex(e).get<Reference<css::uno::XInterface>>());
    }
}

// Runs `step`, adding its time to `part` when times are asked for.
template <class F>
void timed(FingerprintTimes* times, const char* part, F&& step) {
    // Without times the clock is not read. With them, the time is added to what `part` already
    // has: all sheets use the same part names, so a workbook of three sheets gets one sum for each
    // part, not three entries. A step that throws adds no time.
    if (!times) return step();
    const auto began = std::chrono::steady_clock::now();
    step();
    (*times)[part] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

// The sheet's name is in the prefix of every fact, so equal facts of two sheets stay apart. The
// steps must keep their order, as first_difference compares by position.
void sheet_facts(Facts& facts, const Reference<css::lang::XComponent>& model, const std::string& name,
                 const Reference<css::sheet::XSpreadsheet>& sheet, FingerprintTimes* times, const FactIndex* before) {
    // Not those it has as a range of cells, which follow from its cells'
    // own, compared range by range (formats_of), and take a look at every cell.
    timed(times, "sheet: properties", [&] {
        // Any cell would do, as only the list of its properties is used: all_of leaves out each
        // sheet property that a cell has as well. The first cell exists on every sheet.
        const Reference<css::beans::XPropertySet> cell(sheet->getCellByPosition(0, 0), UNO_QUERY_THROW);
        facts.all_of(name, sheet, cell->getPropertySetInfo());
    });
    const Reference<css::beans::XPropertySet> properties(sheet, UNO_QUERY_THROW);
    timed(times, "sheet: protection, print areas, names", [&] {
        facts.add(name + ".protected", Any(Reference<css::util::XProtectable>(sheet, UNO_QUERY_THROW)->isProtected()));
        const Reference<css::sheet::XPrintAreas> print(sheet, UNO_QUERY_THROW);
        facts.add(name + ".print", Any(print->getPrintAreas()));
        facts.add(name + ".titles", Any(listed<sal_Bool>({print->getPrintTitleColumns(), print->getPrintTitleRows()})));
        facts.add(name + ".title rows", Any(print->getTitleRows()));
        facts.add(name + ".title columns", Any(print->getTitleColumns()));
        names_of(facts, name + ".names",
                 properties->getPropertyValue("NamedRanges").get<Reference<css::uno::XInterface>>());
    });
    timed(times, "sheet: conditional formats", [&] { conditional_formats_of(facts, name, properties); });
    timed(times, "sheet: page style", [&] {
        // Stays empty when the property holds no string; page_style_of then normally finds no
        // style by that name.
        OUString style;
        properties->getPropertyValue("PageStyle") >>= style;
        page_style_of(facts, name + ".page", model, style);
    });
    // Of all the steps, this is the only one that gets facts of the earlier fingerprint.
    timed(times, "sheet: rows and columns", [&] { lines_of(facts, name, sheet, before); });
    timed(times, "sheet: formats", [&] { formats_of(facts, name, sheet); });
    timed(times, "sheet: drawings, charts, comments", [&] { drawings_of(facts, name, sheet); });
}

}  // namespace

// Properties of a sheet or a document that follow from its cells' contents
// (the borders of a sheet as a range among them: its cells' own are compared
// range by range), its rows and columns (a range's position and size) or
// from where the view is, not from what a macro set.
const std::set<OUString>& skipped_properties() {
    // Applies to every object read through readable_names, not only to sheets and documents. A
    // property listed here that matters for some other object has to be added by hand there, as
    // drawings_of does for Position and Size.
    static const std::set<OUString> names{"CellContentType",
                                          "FormulaResultType",
                                          "FormulaResultType2",
                                          "FormulaLocal",
                                          "AbsoluteName",
                                          "RuntimeUID",
                                          "IsAdjustHeightEnabled",
                                          "IsExecuteLinkEnabled",
                                          "IsChangeReadOnlyEnabled",
                                          "IsUndoEnabled",
                                          "Position",
                                          "Size",
                                          "TableBorder",
                                          "TableBorder2"};
    return names;
}

// Objects have no value to compare, only an identity. Sequences are unwrapped one level per call:
// a sequence of sequences of shapes is followed down to the interface and gives true, a sequence
// of strings ends at the string and gives false.
bool holds_objects(const css::uno::Type& type) {
    if (type.getTypeClass() == css::uno::TypeClass_INTERFACE) return true;
    if (type.getTypeClass() != css::uno::TypeClass_SEQUENCE) return false;
    css::uno::TypeDescription description(type);
    // The description of a sequence type has this layout, with pType naming the element type. The
    // cast is valid only after the type class check above.
    const auto* sequence = reinterpret_cast<const typelib_IndirectTypeDescription*>(description.get());
    return sequence && sequence->pType &&
           holds_objects(css::uno::Type(static_cast<css::uno::TypeClass>(sequence->pType->eTypeClass),
                                        OUString::unacquired(&sequence->pType->pTypeName)));
}

namespace {

// The names `work_out` finds in `info` for `list`, worked out once: the
// engine makes one info for each kind of object and keeps it (the info is
// held here, so that no other takes its place), up to a bound for infos
// made afresh.
template <class F>
css::uno::Sequence<OUString> cached(const Reference<css::beans::XPropertySetInfo>& info, const void* list,
                                    const Reference<css::uno::XInterface>& also, F&& work_out) {
    // Beyond this many entries, names are still worked out and returned but no longer kept.
    // Entries are never removed.
    constexpr std::size_t kMostKinds = 512;
    using Key = std::pair<const void*, const void*>;
    // `also` does for the second half of the key what `info` does for the first: while it is held,
    // no new object can get the same address and be answered with the wrong names.
    struct Known {
        Reference<css::beans::XPropertySetInfo> info;
        Reference<css::uno::XInterface> also;
        css::uno::Sequence<OUString> names;
    };
    static std::mutex mutex;
    static std::map<Key, Known> known;
    // Both halves are addresses, so a hit means the very same objects, not equal ones.
    const Key key(info.get(), list);
    {
        // The lock is released before work_out runs, since that calls into the engine and may take
        // long. Two threads can therefore work out the same key at once.
        const std::lock_guard lock(mutex);
        if (const auto found = known.find(key); found != known.end()) return found->second.names;
    }
    std::vector<OUString> names = work_out();
    css::uno::Sequence<OUString> out(names.data(), static_cast<sal_Int32>(names.size()));
    const std::lock_guard lock(mutex);
    // emplace leaves an entry that another thread put in meanwhile as it is.
    if (known.size() < kMostKinds) known.emplace(key, Known{info, also, out});
    return out;
}

}  // namespace

// A property is kept if its declared type holds no objects, it is not among the skipped ones, and
// `except` does not have it. A null `except` excludes nothing and forms a key of its own.
css::uno::Sequence<OUString> readable_names(const Reference<css::beans::XPropertySetInfo>& info,
                                            const Reference<css::beans::XPropertySetInfo>& except) {
    // `except` is passed twice: its address as part of the key, and the reference so that the
    // cache keeps it alive.
    return cached(info, except.get(), except, [&] {
        std::vector<OUString> names;
        for (const auto& property : info->getProperties())
            if (!holds_objects(property.Type) && !skipped_properties().contains(property.Name) &&
                !(except.is() && except->hasPropertyByName(property.Name)))
                names.push_back(property.Name);
        return names;
    });
}

// Keeps the order of `names` and leaves out those the object does not have. The cache knows the
// list by its address and not by `count`, so `names` must be an array that stays in place
// unchanged and is passed with the same count each time.
css::uno::Sequence<OUString> listed_names(const Reference<css::beans::XPropertySetInfo>& info, const char* const* names,
                                          std::size_t count) {
    return cached(info, names, nullptr, [&] {
        std::vector<OUString> out;
        for (std::size_t i = 0; i < count; ++i)
            if (const OUString name = OUString::createFromAscii(names[i]); info->hasPropertyByName(name))
                out.push_back(name);
        return out;
    });
}

// Each property becomes a fact called `name`, a dot and the property's name. An object without
// properties, null included, adds nothing.
void Facts::all_of(const std::string& name, const Reference<css::uno::XInterface>& object,
                   const Reference<css::beans::XPropertySetInfo>& except) {
    const Reference<css::beans::XPropertySet> properties(object, UNO_QUERY);
    if (!properties.is()) return;
    const auto info = properties->getPropertySetInfo();
    if (!info.is()) return;
    const auto names = readable_names(info, except);
    auto add_value = [&](const OUString& property, const Any& value) {
        // The declared type was checked in readable_names, but a property declared as any can
        // still hold an object, which only the value itself shows.
        if (!holds_objects(value.getValueType())) add(name + "." + to_utf8(property), value);
    };
    // All in one call; one by one where that fails.
    if (const Reference<css::beans::XMultiPropertySet> multi(object, UNO_QUERY); multi.is()) {
        try {
            const auto values = multi->getPropertyValues(names);
            // Values are matched to names by position, so an answer of another length is not used
            // and the loop below reads them singly. No fact has been added by then, so none
            // appears twice.
            if (values.getLength() == names.getLength()) {
                for (sal_Int32 i = 0; i < names.getLength(); ++i) add_value(names[i], values[i]);
                return;
            }
        } catch (const css::uno::Exception&) {
        }
    }
    // Goes through the names in the same order as the single call, so both ways give the facts the
    // same positions.
    for (const OUString& property : names) {
        try {
            add_value(property, properties->getPropertyValue(property));
        } catch (const css::uno::RuntimeException&) {
            // Has to be caught ahead of Exception, its base class. It stands for a failure of the
            // call itself, such as a lost connection or a disposed object, and skipping it would
            // pass off an incomplete list as a whole one. The single call above does not let it
            // out either: the failure shows again here.
            throw;
        } catch (const css::uno::Exception&) {
            // A property the object lists but will not give: nothing to compare.
        }
    }
}

Fingerprint fingerprint(const Reference<css::lang::XComponent>& model, FingerprintTimes* times,
                        const Fingerprint* before) {
    // Gathers the earlier facts whose names end in " to", to be looked up by name in lines_of.
    // Without an earlier fingerprint the sheets get a null pointer, not an empty index, so the two
    // cases stay distinct.
    FactIndex index;
    if (before)
        for (const auto& [name, value] : *before)
            if (name.ends_with(" to")) index.emplace(name, value);
    Facts facts;
    // Prefixes such as "workbook", "names" and "sheet " keep facts of different parts from getting
    // the same name.
    timed(times, "workbook: properties", [&] { facts.all_of("workbook", model); });
    const Reference<css::beans::XPropertySet> properties(model, UNO_QUERY_THROW);
    timed(times, "workbook: names, database ranges", [&] {
        names_of(facts, "names", properties->getPropertyValue("NamedRanges").get<Reference<css::uno::XInterface>>());
        const Reference<css::container::XNameAccess> databases(properties->getPropertyValue("DatabaseRanges"),
                                                               UNO_QUERY);
        // Leaves only this step, not the whole function: the following parts are still collected.
        if (!databases.is()) return;
        facts.add("databases", Any(databases->getElementNames()));
        for (const OUString& each : databases->getElementNames()) {
            const Reference<css::sheet::XDatabaseRange> range(databases->getByName(each), UNO_QUERY_THROW);
            // The data area is a fact of its own beside the properties that all_of reads, so
            // moving or resizing the range is seen under the database range's own name.
            facts.add("database." + to_utf8(each), Any(range->getDataArea()));
            facts.all_of("database." + to_utf8(each), range);
        }
    });
    timed(times, "workbook: calculation, document properties", [&] {
        const Reference<css::sheet::XCalculatable> calculation(model, UNO_QUERY);
        if (calculation.is()) facts.add("automatic calculation", Any(calculation->isAutomaticCalculationEnabled()));
        const Reference<css::document::XDocumentPropertiesSupplier> document(model, UNO_QUERY);
        if (!document.is()) return;
        const auto about = document->getDocumentProperties();
        // One fact for all five texts, so a change of any of them is reported as "about". The
        // properties the user defined follow separately.
        facts.add("about", Any(listed({about->getTitle(), about->getSubject(), about->getAuthor(),
                                       about->getDescription(), about->getModifiedBy()})));
        facts.add("about.keywords", Any(about->getKeywords()));
        facts.all_of("about.own", about->getUserDefinedProperties());
    });
    const Reference<css::sheet::XSpreadsheetDocument> spreadsheet(model, UNO_QUERY_THROW);
    const auto sheets = spreadsheet->getSheets();
    // Comes before the facts of the sheets, so a sheet added, deleted, renamed or moved is
    // reported as "sheets" and not as a change in whichever sheet now stands at that position.
    facts.add("sheets", Any(sheets->getElementNames()));
    for (const OUString& name : sheets->getElementNames())
        sheet_facts(facts, model, "sheet " + to_utf8(name),
                    Reference<css::sheet::XSpreadsheet>(sheets->getByName(name), UNO_QUERY_THROW), times,
                    before ? &index : nullptr);
    return facts.take();
}

// Returns the name of the first fact that differs, or an empty string when the lists are equal.
// Later differences are not looked for, as the facts after an inserted one no longer line up.
std::string first_difference(const Fingerprint& before, const Fingerprint& after) {
    for (std::size_t i = 0; i < before.size() || i < after.size(); ++i) {
        // One list has ended and all before it was equal: with 10 facts before and 12 after, the
        // result is the name of the eleventh fact after.
        if (i == before.size() || i == after.size()) return i < before.size() ? before[i].first : after[i].first;
        // Such an entry carries a text in place of a measured value. That text is returned even
        // when `after` has the same entry, so two lists that both lack the measurement are not
        // taken for equal.
        if (before[i].first == kUnmeasured) return to_utf8(before[i].second.get<OUString>());
        // The names are compared first, as same_fact takes a single name for both values.
        if (before[i].first != after[i].first || !same_fact(before[i].first, before[i].second, after[i].second))
            return before[i].first;
    }
    return {};
}

}  // namespace orvalde::uno
