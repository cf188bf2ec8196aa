#include "excel/uno/in_engine.hpp"

#include "excel/uno/cell_wire.hpp"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/loader/XImplementationLoader.hpp>
#include <com/sun/star/registry/XRegistryKey.hpp>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace orvalde::uno {

using css::uno::Reference;
using css::uno::UNO_QUERY;

std::filesystem::path in_engine_reader_file() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    auto dir = program.parent_path();
    for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        auto file = dir / "lib" / "orvalde" / kInEngineReaderFile;
        if (std::filesystem::is_regular_file(file, ec)) return file;
        if (dir == dir.root_path()) break;
    }
    return {};
}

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

std::vector<SheetCells> cells_read_in_engine(const Reference<css::task::XJob>& reader,
                                             const Reference<css::lang::XComponent>& model, std::size_t bound) {
    const css::beans::NamedValue given[] = {
        {"Document", css::uno::Any(model)},
        {"Bound", css::uno::Any(static_cast<sal_Int64>(std::min<std::size_t>(bound, SAL_MAX_INT64)))}};
    const css::uno::Sequence<css::beans::NamedValue> args(given, 2);
    css::uno::Sequence<sal_Int8> bytes;
    if (!(reader->execute(args) >>= bytes)) throw css::uno::RuntimeException("the engine's reader gave no cells");
    try {
        return decode_cells({reinterpret_cast<const std::uint8_t*>(bytes.getConstArray()),
                             static_cast<std::size_t>(bytes.getLength())});
    } catch (const std::runtime_error& e) {
        throw css::uno::RuntimeException(OUString::createFromAscii(e.what()));
    }
}

}  // namespace orvalde::uno
