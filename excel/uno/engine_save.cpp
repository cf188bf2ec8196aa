#include "excel/uno/engine_save.hpp"

#include "excel/excel_host.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/uno/engine_state.hpp"
#include "excel/uno/save_journal.hpp"
#include "excel/uno/vba_project.hpp"
#include "text/disk.hpp"
#include "text/utf8.hpp"

#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/task/ErrorCodeIOException.hpp>

#include <sys/statvfs.h>
#include <unistd.h>

namespace orvalde::uno {

using namespace css::uno;
namespace fs = std::filesystem;

namespace {

std::string bracket(const std::string& s) { return "「" + s + "」"; }

// Why the engine opened a workbook read-only that no one else has open.
SaveFailure::Reason read_only_reason(const std::string& path) {
    if (::access(fs::path(path).parent_path().c_str(), W_OK) != 0) return SaveFailure::Reason::folder_unwritable;
    if (::access(path.c_str(), W_OK) != 0) return SaveFailure::Reason::file_unwritable;
    return SaveFailure::Reason::read_only;
}

// The engine reports a full disk as a general input/output error: a save
// that failed so where the workbook's folder has less room left than the
// workbook takes is taken for a full disk.
bool too_little_room(const fs::path& folder, const FileStamp& workbook) {
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0) return false;
    const auto room = static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize);
    constexpr std::int64_t kMargin = std::int64_t{64} * 1024;
    return room < workbook.size + kMargin;
}

SaveFailure::Reason save_reason(Trouble trouble) {
    if (trouble == Trouble::no_space) return SaveFailure::Reason::no_space;
    if (trouble == Trouble::access_denied) return SaveFailure::Reason::access_denied;
    return SaveFailure::Reason::engine_error;
}

}  // namespace

void check_savable(const std::string& absolute_path, const Reference<css::lang::XComponent>& model,
                   const std::optional<std::string>& locked_by) {
    const std::string book = "ブック" + bracket(absolute_path);
    if (!is_open(model)) throw ExcelError(book + "はもう閉じられているため保存できません。");
    if (const std::string now = document_path(model); !same_file(now, absolute_path))
        throw ExcelError(book + "は別の名前" + bracket(now) + "で保存されているため、元の場所には保存しません。");
    if (locked_by)
        throw ExcelError(book + "はほかの人が使用中のため" +
                         (locked_by->empty() ? "" : "（使用者: " + *locked_by + "）") +
                         "、読み取り専用で開かれていて保存できません。閉じてからやり直してください。");
    const Reference<css::frame::XStorable> storable(model, UNO_QUERY_THROW);
    if (storable->isReadonly())
        throw ExcelError(save_failure_message(absolute_path, {read_only_reason(absolute_path), {}}));
}

void save_workbook_file(Engine& engine, RefusingHandler& handler, const std::string& absolute_path,
                        const Reference<css::lang::XComponent>& model, const std::optional<std::string>& locked_by,
                        const std::optional<KeptVbaProject>& vba_project, SaveGuard* guard) {
    check_savable(absolute_path, model, locked_by);
    const Reference<css::frame::XStorable> storable(model, UNO_QUERY_THROW);

    const bool vba_unchanged = vba_project && vba_code(model) == vba_project->code;
    const FileStamp before = stamp_of(absolute_path);
    if (!save_check::is_xls(absolute_path)) align_asian_fonts(model);
    if (guard) guard->before_store(model, engine.reader(), engine.private_dir());
    // The engine saves into the file a symbolic link names; so do the
    // backend's own rewrites, beside that file.
    std::error_code ec;
    fs::path file = fs::canonical(absolute_path, ec);
    if (ec) file = absolute_path;
    note_save(engine.private_dir(), fs::path(absolute_path).parent_path());
    if (file.parent_path() != fs::path(absolute_path).parent_path())
        note_save(engine.private_dir(), file.parent_path());
    handler.take();
    SaveFailure failure{SaveFailure::Reason::engine_error, {}};
    const KeptOwnership ownership(file);
    try {
        // The engine writes a new project even for unchanged code; when the
        // original cannot be put back, its new one stands. The check comes
        // last, on the package as it stays.
        storable->store();
        if (vba_unchanged) put_back_vba_project(file, vba_project->bytes);
        if (guard && guard->store_again(model, engine.reader(), file)) {
            storable->store();
            if (vba_unchanged) put_back_vba_project(file, vba_project->bytes);
        }
        if (guard) {
            try {
                guard->check();
            } catch (const ExcelError& e) {
                // On a full disk the engine may write a file cut short and say
                // nothing: the check puts the original back, and the cause is
                // the disk, not what the engine's save loses.
                const std::string what = e.what();
                if (what.find("元の内容に戻しました") == std::string::npos ||
                    !too_little_room(file.parent_path(), before))
                    throw;
                throw ExcelError(save_failure_message(absolute_path, {SaveFailure::Reason::no_space, {}, false}) +
                                 "ブックは元の内容に戻しました。");
            }
        }
        return;
    } catch (const css::task::ErrorCodeIOException& e) {
        failure = {save_reason(trouble_of_error_code(static_cast<std::uint32_t>(e.ErrCode))), to_utf8(e.Message)};
    } catch (const css::uno::RuntimeException&) {
        throw;
    } catch (const css::uno::Exception& e) {
        failure.engine_text = to_utf8(e.Message);
    }
    for (const auto& question : handler.take())
        if (question.kind == EngineQuestion::Kind::error && question.trouble != Trouble::aborted &&
            failure.reason == SaveFailure::Reason::engine_error)
            failure = {save_reason(question.trouble), question.text};
    if (failure.reason == SaveFailure::Reason::engine_error && too_little_room(file.parent_path(), before))
        failure.reason = SaveFailure::Reason::no_space;
    failure.unchanged_on_disk = before.exists && stamp_of(absolute_path) == before;
    throw ExcelError(save_failure_message(absolute_path, failure));
}

}  // namespace orvalde::uno
