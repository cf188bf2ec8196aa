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

css::uno::Any bytes_of(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<sal_Int32>::max()))
        throw css::uno::RuntimeException("the cells read do not fit one answer");
    return css::uno::Any(css::uno::Sequence<sal_Int8>(reinterpret_cast<const sal_Int8*>(bytes.data()),
                                                      static_cast<sal_Int32>(bytes.size())));
}

class Reader : public cppu::WeakImplHelper1<css::task::XJob> {
public:
    // Action "cells" (with Bound), "values" (with Sheets and Flags) or
    // "places" (with Sheets), each on the Document.
    css::uno::Any SAL_CALL execute(const css::uno::Sequence<css::beans::NamedValue>& args) override {
        OUString action;
        Reference<css::lang::XComponent> model;
        sal_Int64 bound = -1;
        css::uno::Sequence<OUString> sheets;
        sal_Int16 flags = 0;
        for (const auto& arg : args) {
            if (arg.Name == "Action") arg.Value >>= action;
            if (arg.Name == "Document") arg.Value >>= model;
            if (arg.Name == "Bound") arg.Value >>= bound;
            if (arg.Name == "Sheets") arg.Value >>= sheets;
            if (arg.Name == "Flags") arg.Value >>= flags;
        }
        if (!model.is()) throw css::lang::IllegalArgumentException("no document", Reference<css::uno::XInterface>(), 0);
        std::vector<std::string> names;
        for (const OUString& name : sheets) names.push_back(to_utf8(name));
        try {
            if (action == "cells" && bound >= 0)
                return bytes_of(encode_cells(sheet_cells(model, static_cast<std::size_t>(bound))));
            if (action == "values") return bytes_of(encode_values(sheet_values(model, names, flags)));
            if (action == "places") {
                const auto places = content_places(model, names);
                return css::uno::Any(css::uno::Sequence<Blocks>(places.data(), static_cast<sal_Int32>(places.size())));
            }
        } catch (const css::uno::Exception&) {
            throw;
        } catch (const std::exception& e) {
            // Nothing but UNO exceptions may leave for the engine's side.
            throw css::uno::RuntimeException(OUString::createFromAscii(e.what()));
        }
        throw css::lang::IllegalArgumentException("no such action", Reference<css::uno::XInterface>(), 0);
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
    const css::uno::Reference<css::lang::XSingleComponentFactory> factory =
        cppu::createSingleComponentFactory(make_reader, name, css::uno::Sequence<OUString>(&name, 1));
    factory->acquire();
    return factory.get();
}
