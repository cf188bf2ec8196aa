/*
 * Finds the reader library in the folders around the running program, has the engine load it, and
 * asks it for cells, values, places and changes of a workbook. Loading gives a job object, which
 * the caller passes to each later call. A request travels as named values under an action name,
 * and the answer comes back as a UNO value, for cells and values as bytes that are decoded here.
 * Some requests give an id for what the reader keeps, and the calls for changes take such an id.
 * An answer of the wrong shape ends in a UNO RuntimeException.
 */
#include "excel/uno/in_engine.hpp"

#include "excel/uno/cell_wire.hpp"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/loader/XImplementationLoader.hpp>
#include <com/sun/star/registry/XRegistryKey.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

namespace orvalde::uno {

using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace {

// The code runs inside the engine: only a file, and folders to it, that
// nobody but its owner, root or this user, can change (not one left in a
// shared folder such as /tmp by someone else).
bool trusted(const std::filesystem::path& path, bool folder) {
    // lstat looks at the path itself, so a symbolic link is refused, being neither a folder nor a
    // regular file. Mode 0755 passes and 0775 does not, because the group could write.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    return (st.st_uid == 0 || st.st_uid == ::getuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// On Linux /proc/self/exe is a link to the running program. If it cannot be read the path is
// empty, which load_in_engine_reader takes as having no reader.
std::filesystem::path in_engine_reader_file() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : in_engine_reader_file(program);
}

// Looks in the program's own folder and up to three above it. For /opt/app/bin/tool the library is
// sought under /opt/app/bin/lib first and then under /opt/app/lib. The first file that exists
// decides: if it or its folders are refused, the result is empty and the search does not go on
// higher up.
std::filesystem::path in_engine_reader_file(const std::filesystem::path& program) {
    std::error_code ec;
    auto dir = program.parent_path();
    for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        auto file = dir / "lib" / "orvalde" / "engine" / kInEngineReaderFile;
        if (std::filesystem::exists(file, ec))
            return trusted(dir / "lib", true) && trusted(dir / "lib" / "orvalde", true) &&
                           trusted(dir / "lib" / "orvalde" / "engine", true) && trusted(file, false)
                       ? file
                       : std::filesystem::path();
        // The parent of the root is the root itself, so going on would only try the same folder
        // again.
        if (dir == dir.root_path()) break;
    }
    return {};
}

// Gives a null reference when there is no usable library: no file, no loader, no factory, or an
// object that is not a job. RuntimeException is caught ahead of its base class Exception, or
// failures of the engine would look like a library that does not load.
Reference<css::task::XJob> load_in_engine_reader(const Reference<css::uno::XComponentContext>& context) {
    const auto file = in_engine_reader_file();
    if (file.empty()) return {};
    try {
        const auto services = context->getServiceManager();
        const Reference<css::loader::XImplementationLoader> loader(
            services->createInstanceWithContext("com.sun.star.loader.SharedLibrary", context), UNO_QUERY);
        if (!loader.is()) return {};
        const Reference<css::lang::XSingleComponentFactory> factory(
            loader->activate(OUString::createFromAscii(kInEngineReader), OUString(), file_url(file.string()),
                             Reference<css::registry::XRegistryKey>()),
            UNO_QUERY);
        if (!factory.is()) return {};
        return Reference<css::task::XJob>(factory->createInstanceWithContext(context), UNO_QUERY);
    } catch (const css::uno::RuntimeException&) {
        throw;  // the engine itself failed: the caller says so
    } catch (const css::uno::Exception&) {
        return {};  // it would not load the library
    }
}

namespace {

css::uno::Sequence<OUString> names_of(const std::vector<std::string>& names) {
    css::uno::Sequence<OUString> out(static_cast<sal_Int32>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) out.getArray()[i] = to_ou(names[i]);
    return out;
}

// Each request carries the action and the document first, then the values of its own. Exceptions
// from the reader pass through to the caller.
css::uno::Any ask(const Reference<css::task::XJob>& reader, const char* action,
                  const Reference<css::lang::XComponent>& model, std::initializer_list<css::beans::NamedValue> more) {
    std::vector<css::beans::NamedValue> given = {{"Action", css::uno::Any(OUString::createFromAscii(action))},
                                                 {"Document", css::uno::Any(model)}};
    given.insert(given.end(), more.begin(), more.end());
    return reader->execute(
        css::uno::Sequence<css::beans::NamedValue>(given.data(), static_cast<sal_Int32>(given.size())));
}

// Takes the bytes out of an answer and runs a decoder on them. The span points into `bytes`, which
// ends with this call, so what the decoder returns must not refer to it.
template <class Decode>
auto decoded(const css::uno::Any& answer, Decode&& decode) {
    css::uno::Sequence<sal_Int8> bytes;
    if (!(answer >>= bytes)) throw css::uno::RuntimeException("the engine's reader gave no cells");
    try {
        return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.getConstArray()),
                                                    static_cast<std::size_t>(bytes.getLength())));
    } catch (const std::runtime_error& e) {
        // Decoding errors become the same kind of exception as a bad answer, so callers have one
        // kind to handle.
        throw css::uno::RuntimeException(OUString::createFromAscii(e.what()));
    }
}

}  // namespace

std::vector<SheetCells> cells_read_in_engine(const Reference<css::task::XJob>& reader,
                                             const Reference<css::lang::XComponent>& model, std::size_t bound) {
    // UNO integers are signed, so the bound is capped before the cast: the largest size_t would
    // otherwise arrive as -1.
    const auto limit = static_cast<sal_Int64>(std::min<std::size_t>(bound, SAL_MAX_INT64));
    return decoded(ask(reader, "cells", model, {{"Bound", css::uno::Any(limit)}}), decode_cells);
}

namespace {

// Shared by the two requests that leave data in the engine. An id is always above zero, so zero, a
// negative number or another type of answer counts as failure.
std::uint64_t kept_in_engine(const Reference<css::task::XJob>& reader, const char* action,
                             const Reference<css::lang::XComponent>& model, std::size_t bound) {
    const auto limit = static_cast<sal_Int64>(std::min<std::size_t>(bound, SAL_MAX_INT64));
    sal_Int64 id = 0;
    if (!(ask(reader, action, model, {{"Bound", css::uno::Any(limit)}}) >>= id) || id <= 0)
        throw css::uno::RuntimeException("the engine's reader kept no cells");
    return static_cast<std::uint64_t>(id);
}

CellReads reads_of(const css::uno::Any& answer) {
    css::uno::Sequence<css::uno::Sequence<sal_Int8>> both;
    if (!(answer >>= both) || both.getLength() != 2)
        throw css::uno::RuntimeException("the engine's reader gave no cells");
    // Each half is wrapped in an Any again, because `decoded` takes a whole answer.
    return {decoded(css::uno::Any(both[0]), decode_cells), decoded(css::uno::Any(both[1]), decode_cells)};
}

}  // namespace

std::uint64_t cells_kept_in_engine(const Reference<css::task::XJob>& reader,
                                   const Reference<css::lang::XComponent>& model, std::size_t bound) {
    return kept_in_engine(reader, "keep", model, bound);
}

std::uint64_t workbook_marked_in_engine(const Reference<css::task::XJob>& reader,
                                        const Reference<css::lang::XComponent>& model, std::size_t bound) {
    return kept_in_engine(reader, "mark", model, bound);
}

// The answer has three parts: the name of the first difference, the two reads as bytes, and the
// number formats of written cells. The formats are added to those already in `formats`. If a later
// part turns out malformed, `difference` and `formats` may already have been changed when the
// exception leaves.
CellReads changes_since_mark(const Reference<css::task::XJob>& reader, const Reference<css::lang::XComponent>& model,
                             std::uint64_t id, std::string& difference, std::vector<WrittenFormat>& formats) {
    css::uno::Sequence<css::uno::Any> answer;
    OUString first;
    css::uno::Sequence<css::uno::Any> given;
    if (!(ask(reader, "marked", model, {{"Id", css::uno::Any(static_cast<sal_Int64>(id))}}) >>= answer) ||
        answer.getLength() != 3 || !(answer[0] >>= first) || !(answer[2] >>= given))
        throw css::uno::RuntimeException("the engine's reader gave no cells");
    difference = to_utf8(first);
    for (const auto& entry : given) {
        css::uno::Sequence<css::uno::Any> one;
        WrittenFormat format;
        OUString sheet;
        OUString code;
        // Each format is a list of four: sheet, row, column and code. The row and column are read
        // straight into the result.
        if (!(entry >>= one) || one.getLength() != 4 || !(one[0] >>= sheet) || !(one[1] >>= format.row) ||
            !(one[2] >>= format.column) || !(one[3] >>= code))
            throw css::uno::RuntimeException("the engine's reader gave no number formats");
        format.sheet = to_utf8(sheet);
        format.code = to_utf8(code);
        formats.push_back(std::move(format));
    }
    return reads_of(answer[1]);
}

CellReads changes_in_engine(const Reference<css::task::XJob>& reader, const Reference<css::lang::XComponent>& model,
                            std::uint64_t id) {
    return reads_of(ask(reader, "changes", model, {{"Id", css::uno::Any(static_cast<sal_Int64>(id))}}));
}

// The names go over in the order given, and the flags unchanged; the answer is bytes, as for
// cells, but with a decoder of its own.
SheetsValues values_read_in_engine(const Reference<css::task::XJob>& reader,
                                   const Reference<css::lang::XComponent>& model, const std::vector<std::string>& names,
                                   sal_Int16 flags) {
    return decoded(
        ask(reader, "values", model, {{"Sheets", css::uno::Any(names_of(names))}, {"Flags", css::uno::Any(flags)}}),
        decode_values);
}

std::vector<css::uno::Sequence<css::table::CellRangeAddress>> places_read_in_engine(
    const Reference<css::task::XJob>& reader, const Reference<css::lang::XComponent>& model,
    const std::vector<std::string>& names) {
    css::uno::Sequence<css::uno::Sequence<css::table::CellRangeAddress>> places;
    // There must be one list of ranges for each name asked for, so an answer of another length is
    // refused. No names at all must give an empty list.
    if (!(ask(reader, "places", model, {{"Sheets", css::uno::Any(names_of(names))}}) >>= places) ||
        places.getLength() != static_cast<sal_Int32>(names.size()))
        throw css::uno::RuntimeException("the engine's reader gave no places");
    return {places.begin(), places.end()};
}

}  // namespace orvalde::uno
