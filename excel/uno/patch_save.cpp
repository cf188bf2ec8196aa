/*
 * Saves a workbook by editing its own bytes instead of having the engine write the whole file.
 * save_by_patch takes the cells before and after from changes_since_mark, Writes turns each pair
 * of sheets into a list of cell writes, and with_formats adds the number formats to them. For an
 * .xls whose writes need formula tokens, take_engine_tokens gets these from a temporary copy. The
 * patch code then makes new bytes from the original ones, and put_in_place replaces the file as
 * the last step. Up to there a refusal leaves the file untouched and comes back as false with a
 * reason, while a failed replacement leaves as ExcelError.
 */
#include "excel/uno/patch_save.hpp"

#include "excel/patch/xls_formula.hpp"
#include "excel/patch/xls_patch.hpp"
#include "excel/patch/xlsx_patch.hpp"
#include "excel/save_check/replacement.hpp"
#include "excel/uno/engine_messages.hpp"
#include "excel/uno/formula_printer.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/sheet_reading.hpp"
#include "excel/uno/workbook_files.hpp"
#include "text/disk.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"
#include "text/workbook_names.hpp"

#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/sheet/XCellAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace orvalde::uno {

namespace fs = std::filesystem;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace {

// Thrown by the helpers below when the changes cannot be written exactly. save_by_patch catches it
// and turns it into false and `why_not`, so it must not be thrown once put_in_place has begun.
struct NotPatched {
    std::string why;
};

// One object serves all sheets of a save, so that the formula printer is made at most once.
class Writes {
public:
    explicit Writes(const Reference<css::lang::XComponent>& model) : model_(model) {
        const Reference<css::sheet::XSpreadsheetDocument> document(model, UNO_QUERY_THROW);
        sheets_ = document->getSheets();
    }

    // Merges two cell lists that must both be ordered by row, then column. With A1 and C1 before
    // and B1 and C1 after, it emits an empty write for A1, a write without a former cell for B1,
    // and one for C1 that knows its old content. A cell in both lists is written without a test
    // for equality, so the lists should hold only what changed.
    patch::SheetWrites of_sheet(const SheetCells& before, const SheetCells& after) {
        // Such a sheet comes without its cells, and comparing it would look like a sheet with
        // nothing in it.
        if (before.too_big || after.too_big) throw NotPatched{"a sheet too big to compare"};
        patch::SheetWrites out{after.name, {}};
        const Reference<css::sheet::XSpreadsheet> sheet(sheets_->getByName(to_ou(after.name)), UNO_QUERY_THROW);
        auto place = [](const CellContent& c) { return std::tie(c.row, c.column); };
        auto b = before.cells.begin();
        auto a = after.cells.begin();
        while (b != before.cells.end() || a != after.cells.end()) {
            if (a == after.cells.end() || (b != before.cells.end() && place(*b) < place(*a))) {
                // Only the old list has this place: the cell was cleared.
                out.cells.push_back({b->row, b->column, patch::CellWrite::Kind::empty, {}, {}, {}});
                ++b;
                continue;
            }
            const CellContent* was = nullptr;
            // `was` points into `before`, which stays unchanged during the loop. It remains null
            // for a cell that had no content.
            if (b != before.cells.end() && place(*b) == place(*a)) was = &*b++;
            out.cells.push_back(write_of(sheet, was, *a++));
        }
        return out;
    }

private:
    // Decides two things apart from each other: the kind of the value, and what happens to the
    // formula in the file (none, kept as it stands, or set anew).
    patch::CellWrite write_of(const Reference<css::sheet::XSpreadsheet>& sheet, const CellContent* was,
                              const CellContent& is) {
        using patch::CellWrite;
        CellWrite write{is.row, is.column, CellWrite::Kind::text, is.value, CellWrite::Formula::none, {}};
        // The engine takes the column first, then the row.
        const auto cell = sheet->getCellByPosition(static_cast<sal_Int32>(is.column), static_cast<sal_Int32>(is.row));
        // An error reaches this point as its name in `value`, just like text. The prefix spares
        // most cells a call to the engine, and getError settles the rest: a typed text "#1" has no
        // error and stays text.
        if (is.is_number)
            write.kind = CellWrite::Kind::number;
        else if ((is.value.starts_with('#') || is.value.starts_with("Err:")) && cell->getError() != 0)
            write.kind = CellWrite::Kind::error;
        if (is.formula.empty()) return write;
        if (is.formula.starts_with('{')) {
            // A cell of an array formula: only its result may be new.
            if (!was || was->formula != is.formula) throw NotPatched{"a new array formula"};
            write.formula = CellWrite::Formula::kept;
            return write;
        }
        // Only the result was recalculated, so the formula in the file stays and needs no
        // printing.
        if (was && was->formula == is.formula) {
            write.formula = CellWrite::Formula::kept;
            return write;
        }
        // Made at the first new formula only; a save with nothing but new values or results does
        // without it.
        if (!printer_) printer_.emplace(model_);
        const Reference<css::sheet::XCellAddressable> addressable(cell, UNO_QUERY_THROW);
        write.formula = CellWrite::Formula::set;
        write.formula_text = printer_->print(cell, addressable->getCellAddress());
        return write;
    }

    Reference<css::lang::XComponent> model_;
    Reference<css::sheet::XSpreadsheets> sheets_;
    std::optional<FormulaPrinter> printer_;
};

// Each cell the engine gave a number format takes it with its write.
void with_formats(std::vector<patch::SheetWrites>& sheets, const std::vector<WrittenFormat>& formats) {
    // A format can only travel with a cell write. A cell or sheet that has none, including a sheet
    // left out because its list was empty, makes the whole patch give up rather than lose the
    // format.
    for (const auto& format : formats) {
        const auto sheet =
            std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.sheet == format.sheet; });
        if (sheet == sheets.end()) throw NotPatched{"a number format on a cell not written"};
        const auto cell = std::find_if(sheet->cells.begin(), sheet->cells.end(), [&](const patch::CellWrite& c) {
            return c.row == static_cast<std::uint32_t>(format.row) &&
                   c.column == static_cast<std::uint32_t>(format.column);
        });
        if (cell == sheet->cells.end()) throw NotPatched{"a number format on a cell not written"};
        cell->number_format = format.code;
    }
}

// An empty file gives an empty string; nullopt means that it could not be opened.
std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// A write that failed where the folder has less room than the file needs
// failed for the room.
bool too_little_room(const fs::path& folder, std::size_t needed) {
    // The margin is 64 KiB: a file of 1,000,000 bytes counts as short of room below 1,065,536
    // available bytes. When the room cannot be learnt the answer is false, and the failure keeps
    // its own reason.
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    return !ec && space.available < needed + std::size_t{64} * 1024;
}

void put_in_place(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    // Follows symbolic links, so that the file behind a link is replaced and not the link itself.
    // If that fails the path is used as given; messages name the path the caller passed in either
    // case.
    fs::path file = fs::canonical(path, ec);
    if (ec) file = path;
    // Declared outside the try block, so it outlives the replacement and is destroyed after it.
    const KeptOwnership ownership(file);
    try {
        save_check::Replacement replacement(file, "patch");
        if (!replacement.write(bytes)) {
            const bool full = errno == ENOSPC || too_little_room(file.parent_path(), bytes.size());
            throw ExcelError(
                save_failure_message(path, {full ? SaveFailure::Reason::no_space : SaveFailure::Reason::engine_error,
                                            full ? std::string() : std::strerror(errno), true}));
        }
        replacement.put_in_place();
    } catch (const fs::filesystem_error& e) {
        // The error code may name something other than the full disk, so the room is looked at as
        // well before the reason is chosen.
        const bool full =
            e.code() == std::errc::no_space_on_device || too_little_room(file.parent_path(), bytes.size());
        throw ExcelError(
            save_failure_message(path, {full                                       ? SaveFailure::Reason::no_space
                                        : e.code() == std::errc::permission_denied ? SaveFailure::Reason::access_denied
                                                                                   : SaveFailure::Reason::engine_error,
                                        e.code().message(), true}));
    }
}

// The new formulas' tokens, from a copy of the workbook the engine writes as
// an .xls into its private folder (removed after): its own records of them.
void take_engine_tokens(const Reference<css::lang::XComponent>& model, const fs::path& private_dir,
                        std::vector<patch::SheetWrites>& sheets) {
    // The engine writes the copy itself, so its name must not meet a file already in the folder.
    const fs::path copy = private_dir / ("formulas-" + unpredictable_name() + ".xls");
    struct Removed {
        fs::path path;
        // Runs on every way out, exceptions included, and is set up before the store so that a
        // half-written copy goes too. The error_code form keeps remove from throwing out of a
        // destructor.
        ~Removed() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } removed{copy};
    const Reference<css::frame::XStorable> storable(model, UNO_QUERY_THROW);
    try {
        // storeToURL exports a copy and leaves the document's own location as it was; storeAsURL
        // would move the workbook to the copy's path.
        storable->storeToURL(file_url(path_to_utf8(copy)),
                             props({prop("FilterName", Any(to_ou("MS Excel 97"))), prop("Overwrite", Any(true))}));
    } catch (const css::uno::RuntimeException&) {
        // RuntimeException derives from Exception, so it has to be caught first. It stands for
        // trouble with the engine itself, such as a lost connection, where falling back to the
        // engine's own save would not help.
        throw;
    } catch (const css::uno::Exception& e) {
        throw NotPatched{"the engine's copy for the formulas' tokens: " + engine_failure_text(e)};
    }
    make_private_file(copy);
    const auto bytes = read_bytes(copy);
    if (!bytes) throw NotPatched{"the engine's copy for the formulas' tokens could not be read"};
    if (auto why = patch::take_xls_tokens(*bytes, sheets)) throw NotPatched{*why};
}

}  // namespace

bool patchable(const std::string& path) {
    const WorkbookKind kind = workbook_kind_of_path(path_from_utf8(path));
    return is_package(kind) || kind == WorkbookKind::xls;
}

bool save_by_patch(const Reference<css::task::XJob>& reader, const Reference<css::lang::XComponent>& model,
                   const std::string& path, std::uint64_t mark, const fs::path& private_dir, std::string& why_not) {
    std::string difference;
    std::vector<WrittenFormat> formats;
    const CellReads reads = changes_since_mark(reader, model, mark, difference, formats);
    // Something other than cells changed, which cell writes cannot express.
    if (!difference.empty()) {
        why_not = "changed: " + difference;
        return false;
    }
    std::vector<patch::SheetWrites> sheets;
    try {
        Writes writes(model);
        // Checked before the loop, which uses one index for both lists.
        if (reads.before.size() != reads.after.size()) throw NotPatched{"sheets added or removed"};
        for (std::size_t i = 0; i < reads.after.size(); ++i) {
            // Sheets are paired by position, so a changed order counts as renaming too: "A", "B"
            // that became "B", "A" stops at the first sheet.
            if (reads.before[i].name != reads.after[i].name) throw NotPatched{"sheets renamed"};
            auto sheet = writes.of_sheet(reads.before[i], reads.after[i]);
            // A sheet without changes gets no entry, and the patch code is not asked to touch it.
            if (!sheet.cells.empty()) sheets.push_back(std::move(sheet));
        }
        with_formats(sheets, formats);
        if (workbook_kind_of_path(path_from_utf8(path)) == WorkbookKind::xls && patch::needs_xls_tokens(sheets))
            take_engine_tokens(model, private_dir, sheets);
    } catch (const NotPatched& e) {
        why_not = e.why;
        return false;
    }
    // The bytes that the patch starts from and is compared with below.
    const auto original = read_bytes(path);
    if (!original) {
        why_not = "the file could not be read";
        return false;
    }
    auto patched = workbook_kind_of_path(path_from_utf8(path)) == WorkbookKind::xls
                       ? patch::patch_xls(*original, sheets)
                       : patch::patch_xlsx(*original, sheets);
    if (!patched.package) {
        why_not = patched.why_not;
        return false;
    }
    // Equal bytes mean that the file already holds the workbook: it is not replaced, and the save
    // still counts as done. An ExcelError from here goes to the caller, since no fallback is meant
    // for a file that cannot be written.
    if (*patched.package != *original) put_in_place(path, *patched.package);
    return true;
}

}  // namespace orvalde::uno
