/*
 * Opens workbooks in the engine, closes them, and looks after the lock files beside them.
 * open_workbook_file turns away paths the engine would misread, clears a stale lock, and hands
 * over to load, which collects what the engine asks and throws, loads again read-only when the
 * file is locked, and turns a failure into a message with its reason. A target also gets its
 * read-only recommendation lifted, its VBA project kept and, when checked, a save guard. The
 * remaining functions answer questions about an open document: whether it changed, where its file
 * is, and what Basic code it holds.
 */
#include "excel/uno/workbook_files.hpp"

#include "excel/excel_host.hpp"
#include "excel/uno/vba_project.hpp"
#include "text/disk.hpp"
#include "text/utf8.hpp"
#include "text/workbook_names.hpp"

#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/task/ErrorCodeIOException.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include <osl/file.hxx>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace orvalde::uno {

namespace {

using namespace css::uno;
namespace fs = std::filesystem;

std::string bracket(const std::string& s) { return "「" + s + "」"; }

// A file that cannot be opened gives "", in which the lock file searches below find no marker, so
// such a lock is left in place.
std::string read_all(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A file named like an Excel workbook must have been read as one; the
// engine would otherwise take a text or web page file as a sheet.
bool filter_fits(const Reference<css::lang::XComponent>& model, const std::string& path) {
    const WorkbookKind kind = workbook_kind_of_path(path_from_utf8(path));
    if (kind == WorkbookKind::none || kind == WorkbookKind::xlsb) return true;
    // Stays empty when the model is no XModel or names no filter; the test at the end then fails.
    std::string filter;
    const Reference<css::frame::XModel> document(model, UNO_QUERY);
    if (document.is())
        for (const auto& argument : document->getArgs())
            if (argument.Name == "FilterName") {
                OUString name;
                argument.Value >>= name;
                filter = to_utf8(name);
            }
    // Parts of names are matched, so one test covers a family of filters: "Calc MS Excel 97" and
    // "Calc MS Excel 2007 XML" both contain "Excel", while "Text - txt - csv (StarCalc)" contains
    // none of the four.
    return filter.find("Excel") != std::string::npos || filter.find("Office Open XML") != std::string::npos ||
           filter.find("calc8") != std::string::npos || filter.find("StarOffice XML") != std::string::npos;
}

bool is_utf8(const std::string& text) {
    char32_t code_point = 0;
    // decode_utf8 moves `at` past the character it read, so the loop has no step of its own. Empty
    // text passes.
    for (std::size_t at = 0; at < text.size();)
        if (!decode_utf8(text, at, code_point)) return false;
    return true;
}

// Each byte that starts no UTF-8 character shown as "?".
std::string shown_as_utf8(const std::string& text) {
    std::string shown;
    char32_t code_point = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Decoding moves `at`, so the start is kept to copy the character's bytes unchanged. The
        // bytes 61 FF 62 come out as "a?b".
        const std::size_t from = at;
        if (decode_utf8(text, at, code_point)) {
            shown.append(text, from, at - from);
        } else {
            shown += '?';
            ++at;
        }
    }
    return shown;
}

// A lock file left by an engine of ours that no longer runs (our program
// was killed) would make the workbook look in use for good.
void remove_stale_lock(const std::string& path) {
    const fs::path lock = lock_file_of(path);
    std::error_code ec;
    if (!fs::exists(lock, ec)) return;
    const std::string content = read_all(lock);
    // The text that the path of each private engine folder begins with. A lock file whose content
    // lacks it was not left by an engine of ours and is not touched.
    const std::string root = (engine_root() / engine_dir_prefix).string();
    const auto at = content.find(root);
    if (at == std::string::npos) return;
    // The private folder's name runs on to the next slash. With the root "/r/p" and the content
    // "x,/r/p12/user", the search starts behind "/r/p", finds the slash after "12" and cuts out
    // "/r/p12". Without a further slash the rest of the content is taken.
    const auto end = content.find('/', at + root.size());
    const fs::path private_dir = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // An engine still running there really holds the workbook, so its lock must stay.
    if (!engine_running_on(private_dir)) fs::remove(lock, ec);
}

// A workbook that recommends opening it read-only is opened read-only by
// the engine; a target is for changing, so it goes to editing as the user's
// "edit document" does (Excel's IgnoreReadOnlyRecommended). The flag itself
// is put back into the saved file (see save_check/carry_over.hpp). Where the
// engine cannot make it editable, it stays read-only and its save says so.
// Returns the document as it then is: the engine loads the file again to make
// it editable, and for some files that fails and leaves no document (null).
Reference<css::lang::XComponent> ignore_read_only_recommendation(Engine& engine,
                                                                 const Reference<css::lang::XComponent>& model) {
    const Reference<css::frame::XStorable> storable(model, UNO_QUERY);
    if (!storable.is() || !storable->isReadonly()) return model;
    const Reference<css::lang::XMultiServiceFactory> factory(model, UNO_QUERY);
    if (!factory.is()) return model;
    const Reference<css::beans::XPropertySet> settings(factory->createInstance("com.sun.star.document.Settings"),
                                                       UNO_QUERY);
    bool recommended = false;
    // A document can be read-only for other reasons, such as the file's permissions. Those are
    // left alone: only the recommendation stored in the document leads on to the dispatch.
    if (!settings.is() || !(settings->getPropertyValue("LoadReadonly") >>= recommended) || !recommended) return model;
    const Reference<css::frame::XModel> document(model, UNO_QUERY_THROW);
    // The frame is fetched before the dispatch because it outlasts the reload, while `model` may
    // not. Afterwards the document is asked for through the frame, and callers must use the
    // returned reference in place of the one they passed in.
    const Reference<css::frame::XFrame> frame = document->getCurrentController()->getFrame();
    css::frame::DispatchHelper::create(engine.context())
        ->executeDispatch(Reference<css::frame::XDispatchProvider>(frame, UNO_QUERY_THROW), OUString(".uno:EditDoc"),
                          OUString(), 0, {});
    const auto controller = frame->getController();
    return controller.is() ? Reference<css::lang::XComponent>(controller->getModel(), UNO_QUERY) : nullptr;
}

// Why the engine did not open a workbook, from what it asked and threw.
OpenFailure open_failure(const std::string& path, const std::vector<EngineQuestion>& asked,
                         std::optional<Trouble> thrown, const std::string& thrown_text) {
    using Kind = EngineQuestion::Kind;
    using Reason = OpenFailure::Reason;
    // A password question decides before anything else, wherever it stands in the list, so the
    // lock file and error questions beside it do not hide the real reason.
    for (const auto& question : asked)
        if (question.kind == Kind::password) return {Reason::encrypted, {}};
    for (const auto& question : asked)
        if (question.kind == Kind::lock_file_unusable) {
            const fs::path lock = lock_file_of(path);
            // The lock file's name is 8 bytes longer than the workbook's (".~lock." and "#").
            // Where names may have 255 bytes, a workbook name of 248 needs 256 and fails here,
            // though the workbook itself is fine. pathconf gives -1 when there is no limit or it
            // cannot tell, hence the test for a positive value.
            const long longest = ::pathconf(lock.parent_path().c_str(), _PC_NAME_MAX);
            if (longest > 0 && lock.filename().string().size() > static_cast<std::size_t>(longest))
                return {Reason::lock_file_name_too_long, {}};
            if (::access(lock.parent_path().c_str(), W_OK) != 0) return {Reason::lock_file_folder_unwritable, {}};
            return {Reason::lock_file_unusable, {}};
        }
    std::optional<Trouble> trouble = thrown;
    std::string text = thrown_text;
    // An error the engine reported through the handler replaces the thrown one, and the last such
    // error wins. An aborted one is passed over, so what was known before it stands. Text of the
    // kind `other` only fills a gap: it is used while there is no text yet.
    for (const auto& question : asked)
        if (question.kind == Kind::error && question.trouble != Trouble::aborted) {
            trouble = question.trouble;
            text = question.text;
        } else if (question.kind == Kind::other && text.empty()) {
            text = question.text;
        }
    if (trouble == Trouble::encrypted) return {Reason::encrypted, {}};
    if (trouble == Trouble::access_denied) return {Reason::access_denied, {}};
    return {Reason::not_a_workbook, text};
}

// Called with read_only false, it may call itself once more with true when the file turns out to
// be locked. The call with true skips that branch, so the recursion is never deeper than one.
OpenedWorkbook load(Engine& engine, RefusingHandler& handler, const std::string& path, OpenAs purpose, bool read_only) {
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
    // Drops questions left from an earlier load, so that `asked` below holds those of this load
    // alone.
    handler.take();
    OpenedWorkbook opened;
    std::optional<Trouble> thrown;
    std::string thrown_text;
    // These exceptions are kept, not passed on: the questions the handler collected may explain
    // the failure better, and a locked file is tried again whatever was thrown. Other exceptions
    // leave the function.
    try {
        opened.model = engine.desktop()->loadComponentFromURL(file_url(path), OUString("_blank"), 0, props(arguments));
    } catch (const css::task::ErrorCodeIOException& e) {
        // This type derives from IOException and must be caught ahead of it, or its error code
        // would be lost. The two handlers below have only a message to keep.
        thrown = trouble_of_error_code(static_cast<std::uint32_t>(e.ErrCode));
        thrown_text = to_utf8(e.Message);
    } catch (const css::lang::IllegalArgumentException& e) {
        thrown_text = to_utf8(e.Message);
    } catch (const css::io::IOException& e) {
        thrown_text = to_utf8(e.Message);
    }
    const auto asked = handler.take();
    for (const auto& question : asked) {
        using Kind = EngineQuestion::Kind;
        if ((question.kind != Kind::locked_by_other && question.kind != Kind::locked_by_us) || read_only) continue;
        // What the first attempt opened is closed before the file is loaded again, so it does not
        // stay behind in the engine with no one holding it.
        if (opened.model.is()) close_document(opened.model);
        OpenedWorkbook again = load(engine, handler, path, purpose, true);
        // An engine of the same user does not say who it is; its lock file does.
        again.locked_by =
            question.kind == Kind::locked_by_other ? question.user : lock_file_user(read_all(lock_file_of(path)));
        // The inner call has already made the checks below, so its result goes straight back with
        // the lock's owner added.
        return again;
    }
    if (!opened.model.is())
        throw ExcelError(open_failure_message(path, open_failure(path, asked, thrown, thrown_text)));
    // The engine also opens text documents, drawings and the like, so a model alone does not prove
    // a workbook. It is closed before the throw because the caller gets no reference to close it
    // by.
    if (!Reference<css::sheet::XSpreadsheetDocument>(opened.model, UNO_QUERY).is() ||
        !filter_fits(opened.model, path)) {
        close_document(opened.model);
        throw ExcelError(open_failure_message(path, {OpenFailure::Reason::not_a_workbook, {}}));
    }
    // Skipped when the file is loaded read-only because of a lock: making it editable would go
    // against the lock just respected.
    if (purpose == OpenAs::target && !read_only) {
        opened.model = ignore_read_only_recommendation(engine, opened.model);
        if (!opened.model.is())
            throw ExcelError("ブック" + bracket(path) +
                             "は読み取り専用で開くよう勧める設定のブックで、表計算エンジン (LibreOffice) "
                             "が編集できるように開き直せないため処理しません。ファイルは元のままです。");
    }
    // Read now because a save by the engine writes a new project into the file. The code is taken
    // from the model at the same moment, so bytes and code belong together. A package without the
    // part leaves vba_project unset.
    if (purpose == OpenAs::target && workbook_kind_of_path(path_from_utf8(path)) == WorkbookKind::xlsm)
        if (auto bytes = read_vba_project(path))
            opened.vba_project = KeptVbaProject{std::move(*bytes), vba_code(opened.model)};
    return opened;
}

}  // namespace

// The plain file checks come first, so each of these cases gets its own message and the engine
// never sees the path. From there on a lock, a wrong format or a refused load is for `load` to
// tell apart.
OpenedWorkbook open_workbook_file(Engine& engine, RefusingHandler& handler, const std::string& absolute_path,
                                  OpenAs purpose, bool check) {
    std::error_code ec;
    const auto status = fs::status(absolute_path, ec);
    if (!fs::exists(status)) throw ExcelError("ブック" + bracket(absolute_path) + "が見つかりません。");
    if (fs::is_directory(status))
        throw ExcelError(bracket(absolute_path) + "はフォルダーです。ブックとして開けません。");
    // The engine would take an empty file for a new workbook and save a real
    // one over it.
    if (fs::is_regular_file(status) && fs::file_size(absolute_path, ec) == 0 && !ec)
        throw ExcelError(bracket(absolute_path) + "は空のファイル（0 バイト）です。ブックではないため開けません。");
    // The engine reads file names as UTF-8 only; another name would be taken
    // for a file it cannot read.
    if (!is_utf8(absolute_path))
        throw ExcelError(bracket(shown_as_utf8(absolute_path)) +
                         "は名前に UTF-8 でない文字を含むため、表計算エンジン (LibreOffice) では開けません。"
                         "名前を変えてからやり直してください。");
    // Has to run before the load, which would take the stale lock for someone else's and fall back
    // to read-only.
    if (purpose == OpenAs::target) remove_stale_lock(absolute_path);
    // Read-only, the engine takes no lock of its own and asks nobody's.
    auto opened = load(engine, handler, absolute_path, purpose, purpose == OpenAs::reading);
    if (purpose == OpenAs::target && check) opened.guard = make_save_guard(absolute_path);
    if (opened.guard) {
        // The document is already open here. Since the caller gets nothing back when the guard
        // refuses it, it is closed before the error goes on.
        try {
            opened.guard->check_load(opened.model, engine.reader());
        } catch (const ExcelError&) {
            close_document(opened.model);
            throw;
        }
    }
    return opened;
}

// A file that cannot be examined gives the default stamp with `exists` false, which differs from
// the stamp of any file that was there. The inode shows a file replaced by a rename even if size
// and time are equal.
FileStamp stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Answers true whenever it cannot tell: for a document that is closed, read-only or without a
// modified flag. False needs both an unmodified document and an unchanged stamp.
bool changed_since_open(const Reference<css::lang::XComponent>& model, const std::string& path,
                        const FileStamp& at_open) {
    if (!is_open(model)) return true;
    // The engine keeps no record of changes to a document open read-only.
    const Reference<css::frame::XStorable> storable(model, UNO_QUERY);
    if (!storable.is() || storable->isReadonly()) return true;
    const Reference<css::util::XModifiable> modifiable(model, UNO_QUERY);
    // A macro that stored the workbook itself leaves it unmodified, but not
    // as it was on disk.
    return !modifiable.is() || modifiable->isModified() || !(stamp_of(path) == at_open);
}

// `model` must not be null, since the fallback calls dispose on it.
void close_document(const Reference<css::lang::XComponent>& model) {
    try {
        const Reference<css::util::XCloseable> closeable(model, UNO_QUERY);
        if (closeable.is()) {
            // true hands the duty to close over to whoever vetoes. A veto, like a model without
            // XCloseable, leads to dispose below, which asks nobody.
            closeable->close(true);
            return;
        }
    } catch (const css::util::CloseVetoException&) {
    }
    model->dispose();
}

bool is_open(const Reference<css::lang::XComponent>& model) {
    const Reference<css::frame::XModel> document(model, UNO_QUERY);
    if (!document.is()) return false;
    try {
        // A closed document either throws DisposedException or has no controller left; both count
        // as not open. A null reference has already been answered above.
        return document->getCurrentController().is();
    } catch (const css::lang::DisposedException&) {
        return false;
    }
}

std::string document_path(const Reference<css::lang::XComponent>& model) {
    const Reference<css::frame::XModel> document(model, UNO_QUERY);
    if (!document.is()) return {};
    OUString path;
    // A document never saved has an empty URL, and one from elsewhere may have no file URL;
    // neither converts to a system path.
    if (osl::FileBase::getSystemPathFromFileURL(document->getURL(), path) != osl::FileBase::E_None) return {};
    return to_utf8(path);
}

bool same_file(const std::string& a, const std::string& b) {
    // Equal text is enough even when no such file exists. Otherwise `equivalent` compares the
    // files themselves, so links to one file match, and an error counts as not the same.
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

std::string engine_failure_text(const css::uno::Exception& e) {
    const std::string message = without_source_locations(to_utf8(e.Message));
    return message.empty() ? to_utf8(Any(e).getValueTypeName()) : message;
}

// "/d/Book.xlsx" gives "/d/.~lock.Book.xlsx#".
fs::path lock_file_of(const std::string& workbook_path) {
    const fs::path p(workbook_path);
    return p.parent_path() / (".~lock." + p.filename().string() + "#");
}

void remove_lock_files(const std::set<fs::path>& folders, const fs::path& private_dir) {
    const std::string marker = private_dir.string();
    // An empty marker would be found in every text and so remove every lock file in the folders.
    if (marker.empty()) return;
    for (const auto& folder : folders) {
        std::error_code ec;
        // A folder that cannot be listed yields no entries and is passed over.
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(".~lock.") || !name.ends_with("#")) continue;
            std::error_code remove_ec;
            // Other programs and other engines name their lock files the same way, so the content
            // has to name the private folder before a file is removed.
            if (read_all(entry.path()).find(marker) != std::string::npos) fs::remove(entry.path(), remove_ec);
        }
    }
}

std::map<std::string, std::string> vba_code(const Reference<css::lang::XComponent>& model) {
    std::map<std::string, std::string> code;
    const Reference<css::document::XEmbeddedScripts> scripts(model, UNO_QUERY);
    if (!scripts.is()) return code;
    const Reference<css::script::XLibraryContainer> libraries(scripts->getBasicLibraries(), UNO_QUERY);
    // for_each_basic_module throws when the libraries cannot be listed by name. A document without
    // such libraries simply has no code, so that case ends here with an empty map.
    if (!Reference<css::container::XNameAccess>(libraries, UNO_QUERY).is()) return code;
    for_each_basic_module(libraries, [&](const OUString& library, const OUString& module, const OUString& source) {
        code[to_utf8(library) + "." + to_utf8(module)] = to_utf8(source);
    });
    return code;
}

void for_each_basic_module(
    const Reference<css::script::XLibraryContainer>& libraries,
    const std::function<void(const OUString& library, const OUString& module, const OUString& source)>& visit) {
    const Reference<css::container::XNameAccess> library_names(libraries, UNO_QUERY_THROW);
    for (const auto& library : library_names->getElementNames()) {
        // A library may be listed without being loaded, and its sources can be read only after
        // loading. The visit therefore changes the state of the container it is given.
        if (!libraries->isLibraryLoaded(library)) libraries->loadLibrary(library);
        Reference<css::container::XNameAccess> modules;
        library_names->getByName(library) >>= modules;
        if (!modules.is()) continue;
        for (const auto& module : modules->getElementNames()) {
            // Declared inside the loop: an element that holds no string leaves it empty, where a
            // shared variable would pass on the previous module's source.
            OUString source;
            modules->getByName(module) >>= source;
            visit(library, module, source);
        }
    }
}

}  // namespace orvalde::uno
