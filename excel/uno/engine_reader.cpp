// The library the engine loads into its own process (see in_engine.hpp):
// there each of the reads' many calls is a plain function call.
#include "excel/uno/cell_wire.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/sheet_reading.hpp"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase1.hxx>
#include <uno/environment.h>
#include <uno/lbnames.h>

#include <cstring>
#include <exception>
#include <limits>

namespace orvalde::uno {
namespace {

using css::uno::Reference;

class Reader : public cppu::WeakImplHelper1<css::task::XJob> {
public:
    css::uno::Any SAL_CALL execute(const css::uno::Sequence<css::beans::NamedValue>& args) override {
        Reference<css::lang::XComponent> model;
        sal_Int64 bound = -1;
        for (const auto& arg : args) {
            if (arg.Name == "Document") arg.Value >>= model;
            if (arg.Name == "Bound") arg.Value >>= bound;
        }
        if (!model.is() || bound < 0)
            throw css::lang::IllegalArgumentException("a document and a bound are needed", Reference<css::uno::XInterface>(), 0);
        std::string bytes;
        try {
            bytes = encode_cells(sheet_cells(model, static_cast<std::size_t>(bound)));
        } catch (const css::uno::Exception&) {
            throw;
        } catch (const std::exception& e) {
            // Nothing but UNO exceptions may leave for the engine's side.
            throw css::uno::RuntimeException(OUString::createFromAscii(e.what()));
        }
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<sal_Int32>::max()))
            throw css::uno::RuntimeException("the cells read do not fit one answer");
        return css::uno::Any(css::uno::Sequence<sal_Int8>(reinterpret_cast<const sal_Int8*>(bytes.data()),
                                                          static_cast<sal_Int32>(bytes.size())));
    }
};

Reference<css::uno::XInterface> SAL_CALL make_reader(const Reference<css::uno::XComponentContext>&) {
    return static_cast<cppu::OWeakObject*>(new Reader);
}

}  // namespace
}  // namespace orvalde::uno

extern "C" SAL_DLLPUBLIC_EXPORT void component_getImplementationEnvironment(const char** name, uno_Environment**) {
    *name = CPPU_CURRENT_LANGUAGE_BINDING_NAME;
}

extern "C" SAL_DLLPUBLIC_EXPORT void* component_getFactory(const char* implementation, void*, void*) {
    using namespace orvalde::uno;
    if (implementation == nullptr || std::strcmp(implementation, kInEngineReader) != 0) return nullptr;
    const OUString name = OUString::createFromAscii(kInEngineReader);
    const css::uno::Reference<css::lang::XSingleComponentFactory> factory = cppu::createSingleComponentFactory(
        make_reader, OUString::createFromAscii(kInEngineReader),
        css::uno::Sequence<OUString>(&name, 1));
    factory->acquire();
    return factory.get();
}
