// The reader that runs inside the engine's process: a small library of
// ours that the engine loads, so that reading a workbook's cells costs one
// call over the bridge instead of a dozen per sheet. Without it (not
// installed, or the engine will not load it) the backend reads over the
// bridge as before. This header pulls in UNO.
#pragma once

#include "excel/excel_host.hpp"
#include "excel/uno/cell_wire.hpp"
#include "excel/uno/fingerprint.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/task/XJob.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalde::uno {

// The reader's implementation name; its number changes with what it answers.
inline constexpr const char* kInEngineReader = "orvalde.InEngineReader.5";
inline constexpr const char* kInEngineReaderFile = "liborvalde_engine_reader.so";

// Where the reader's library is: lib/orvalde/engine/ beside or above the
// program's folder (installed: /usr/bin and /usr/lib/orvalde/engine; built: the build
// folder). Empty when there is none, or when the first one found, or a
// folder to it, can be changed by others than its owner (root or this user).
std::filesystem::path in_engine_reader_file();
// The same for the program at `program`.
std::filesystem::path in_engine_reader_file(const std::filesystem::path& program);

// The reader, made inside the engine of `context`; null when it cannot be.
css::uno::Reference<css::task::XJob> load_in_engine_reader(
    const css::uno::Reference<css::uno::XComponentContext>& context);

// What the reader does, each in one call: sheet_cells, sheet_values and
// content_places (sheet_reading.hpp).
std::vector<SheetCells> cells_read_in_engine(const css::uno::Reference<css::task::XJob>& reader,
                                             const css::uno::Reference<css::lang::XComponent>& model,
                                             std::size_t bound);
SheetsValues values_read_in_engine(const css::uno::Reference<css::task::XJob>& reader,
                                   const css::uno::Reference<css::lang::XComponent>& model,
                                   const std::vector<std::string>& names, sal_Int16 flags);
// A read as cells_read_in_engine makes it, kept in the engine: its id for
// changes_in_engine, which compares it there with the cells as they are
// then and lets it go. A kept read also goes when its document closes.
std::uint64_t cells_kept_in_engine(const css::uno::Reference<css::task::XJob>& reader,
                                   const css::uno::Reference<css::lang::XComponent>& model, std::size_t bound);
CellReads changes_in_engine(const css::uno::Reference<css::task::XJob>& reader,
                            const css::uno::Reference<css::lang::XComponent>& model, std::uint64_t id);
// As cells_kept_in_engine and changes_in_engine, with a fingerprint of the
// rest of the workbook (fingerprint.hpp) taken beside the cells: the changes
// come with its first difference, "" when only cells changed, and the
// number formats the engine gave cells the macros wrote.
std::uint64_t workbook_marked_in_engine(const css::uno::Reference<css::task::XJob>& reader,
                                        const css::uno::Reference<css::lang::XComponent>& model, std::size_t bound);
CellReads changes_since_mark(const css::uno::Reference<css::task::XJob>& reader,
                             const css::uno::Reference<css::lang::XComponent>& model, std::uint64_t id,
                             std::string& difference, std::vector<WrittenFormat>& formats);
std::vector<css::uno::Sequence<css::table::CellRangeAddress>> places_read_in_engine(
    const css::uno::Reference<css::task::XJob>& reader, const css::uno::Reference<css::lang::XComponent>& model,
    const std::vector<std::string>& names);

}  // namespace orvalde::uno
