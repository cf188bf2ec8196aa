// The guard of the engine's save, one per format (xlsx package, .xls): it
// reads the workbook as the engine loaded it and refuses one the engine
// changed on loading, keeps its bytes before each save, checks the saved
// file against them (see excel/save_check) and puts them back when the save
// damaged what a macro has no reason to touch. Each guard holds what it
// read, so that each file is read once for what follows. This header pulls
// in UNO.
#pragma once

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/task/XJob.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace orvalde::uno {

using Model = css::uno::Reference<css::lang::XComponent>;
using Reader = css::uno::Reference<css::task::XJob>;  // the one inside the engine, or null

class SaveGuard {
public:
    virtual ~SaveGuard() = default;
    // Just after loading: throws ExcelError saying what the engine changed
    // on loading (sheets, an .xls's stored results); the workbook is then
    // not processed.
    virtual void check_load(const Model& model, const Reader& reader) = 0;
    // Before the engine stores: keeps the file's bytes (a big one's copy in
    // the engine's private folder) and what the engine holds. Throws
    // ExcelError, the file untouched, for a workbook the engine would not
    // finish saving or whose bytes cannot be kept.
    virtual void before_store(const Model& model, const Reader& reader, const std::filesystem::path& private_dir) = 0;
    // After the engine stored into `file`: whether it must store again (it
    // then calculated every formula first).
    virtual bool store_again(const Model& /*model*/, const Reader& /*reader*/, const std::filesystem::path& /*file*/) {
        return false;
    }
    // After the last store and the backend's own rewrites: carries over what
    // the engine dropped, checks, and when the save damaged something puts
    // the original back and throws ExcelError naming the workbook and what
    // the save would have damaged (the message says "元の内容に戻しました").
    virtual void check() = 0;
};

// The guard for the workbook at `path`; null for one whose saves are not
// checked.
std::unique_ptr<SaveGuard> make_save_guard(const std::string& path);

}  // namespace orvalde::uno
