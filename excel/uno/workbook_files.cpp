#include "excel/uno/workbook_files.hpp"

#include "excel/excel_host.hpp"

#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <fstream>
#include <iterator>

namespace orvalde::uno {

namespace {

using namespace css::uno;
namespace fs = std::filesystem;

std::string bracket(const std::string& s) { return "「" + s + "」"; }

std::string read_all(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string lower_extension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A file named like an Excel workbook must have been read as one; the
// engine would otherwise take a text or web page file as a sheet.
bool filter_fits(const Reference<css::lang::XComponent>& model, const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext != ".xls" && ext != ".xlsx" && ext != ".xlsm") return true;
    std::string filter;
    const Reference<css::frame::XModel> document(model, UNO_QUERY);
    if (document.is())
        for (const auto& argument : document->getArgs())
            if (argument.Name == "FilterName") {
                OUString name;
                argument.Value >>= name;
                filter = to_utf8(name);
            }
    return filter.find("Excel") != std::string::npos || filter.find("Office Open XML") != std::string::npos ||
           filter.find("calc8") != std::string::npos || filter.find("StarOffice XML") != std::string::npos;
}

// A lock file left by an engine of ours that no longer runs (our program
// was killed) would make the workbook look in use for good.
void remove_stale_lock(const std::string& path) {
    const fs::path lock = lock_file_of(path);
    if (!fs::exists(lock)) return;
    const std::string content = read_all(lock);
    const std::string root = (engine_root() / engine_dir_prefix).string();
    const auto at = content.find(root);
    if (at == std::string::npos) return;
    const auto end = content.find('/', at + root.size());
    const fs::path private_dir = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::error_code ec;
    if (!engine_running_on(private_dir)) fs::remove(lock, ec);
}

OpenedWorkbook load(Engine& engine, RefusingHandler& handler, const std::string& path, OpenAs purpose, bool read_only) {
    const auto not_a_book = [&](const std::string& detail) {
        return ExcelError(bracket(path) + "はブックとして開けません（表計算のファイルではないか、壊れています）" +
                          (detail.empty() ? std::string("。") : "。" + detail));
    };
    const bool for_macros = purpose == OpenAs::macro_book;
    using namespace css::document;
    std::vector<css::beans::PropertyValue> arguments = {
        // Never visible: a headless engine aborts on showing a window.
        prop("Hidden", Any(true)),
        prop("InteractionHandler", Any(Reference<css::task::XInteractionHandler>(&handler))),
        prop("UpdateDocMode", Any(UpdateDocMode::NO_UPDATE)),
        // A target's own macros and events do not fire.
        prop("MacroExecutionMode",
             Any(for_macros ? MacroExecMode::ALWAYS_EXECUTE_NO_WARN : MacroExecMode::NEVER_EXECUTE)),
    };
    // The macro book is only read: on disk it is never changed.
    if (for_macros || read_only) arguments.push_back(prop("ReadOnly", Any(true)));
    handler.take();
    OpenedWorkbook opened;
    std::string failure;
    try {
        opened.model = engine.desktop()->loadComponentFromURL(file_url(path), OUString("_blank"), 0, props(arguments));
    } catch (const css::lang::IllegalArgumentException& e) {
        failure = engine_failure_text(e);
    } catch (const css::io::IOException& e) {
        failure = engine_failure_text(e);
    }
    const auto asked = handler.take();
    for (const auto& question : asked)
        if (question.starts_with("locked:") && !read_only) {
            if (opened.model.is()) close_document(opened.model);
            OpenedWorkbook again = load(engine, handler, path, purpose, true);
            again.locked_by = question.substr(7);
            return again;
        }
    if (!opened.model.is()) {
        if (failure.empty() && !asked.empty()) failure = asked.front();
        throw not_a_book(failure);
    }
    if (!Reference<css::sheet::XSpreadsheetDocument>(opened.model, UNO_QUERY).is() ||
        !filter_fits(opened.model, path)) {
        close_document(opened.model);
        throw not_a_book("");
    }
    return opened;
}

}  // namespace

OpenedWorkbook open_workbook_file(Engine& engine, RefusingHandler& handler, const std::string& absolute_path,
                                  OpenAs purpose) {
    std::error_code ec;
    const auto status = fs::status(absolute_path, ec);
    if (!fs::exists(status)) throw ExcelError("ブック" + bracket(absolute_path) + "が見つかりません。");
    if (fs::is_directory(status))
        throw ExcelError(bracket(absolute_path) + "はフォルダーです。ブックとして開けません。");
    if (purpose == OpenAs::target) remove_stale_lock(absolute_path);
    return load(engine, handler, absolute_path, purpose, false);
}

void close_document(const Reference<css::lang::XComponent>& model) {
    try {
        const Reference<css::util::XCloseable> closeable(model, UNO_QUERY);
        if (closeable.is()) {
            closeable->close(true);
            return;
        }
    } catch (const css::util::CloseVetoException&) {
    }
    model->dispose();
}

std::string engine_failure_text(const css::uno::Exception& e) {
    const std::string message = to_utf8(e.Message);
    return message.empty() ? to_utf8(Any(e).getValueTypeName()) : message;
}

fs::path lock_file_of(const std::string& workbook_path) {
    const fs::path p(workbook_path);
    return p.parent_path() / (".~lock." + p.filename().string() + "#");
}

void remove_lock_files(const std::vector<std::string>& workbook_paths, const fs::path& private_dir) {
    const std::string marker = private_dir.string();
    if (marker.empty()) return;
    for (const auto& path : workbook_paths) {
        const fs::path lock = lock_file_of(path);
        std::error_code ec;
        if (read_all(lock).find(marker) != std::string::npos) fs::remove(lock, ec);
    }
}

}  // namespace orvalde::uno
