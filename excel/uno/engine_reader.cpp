// The library the engine loads into its own process (see in_engine.hpp):
// there each of the reads' many calls is a plain function call.
#include "excel/uno/cell_wire.hpp"
#include "excel/uno/fingerprint.hpp"
#include "excel/uno/formula_printer.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/sheet_reading.hpp"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase2.hxx>
#include <uno/environment.h>
#include <uno/lbnames.h>

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orvalde::uno {
namespace {

using css::uno::Reference;

css::uno::Any bytes_of(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<sal_Int32>::max()))
        throw css::uno::RuntimeException("the cells read do not fit one answer");
    return css::uno::Any(css::uno::Sequence<sal_Int8>(reinterpret_cast<const sal_Int8*>(bytes.data()),
                                                      static_cast<sal_Int32>(bytes.size())));
}

css::uno::Any reads_of(const CellReads& reads) {
    css::uno::Sequence<css::uno::Sequence<sal_Int8>> both(2);
    both.getArray()[0] = bytes_of(encode_cells(reads.before)).get<css::uno::Sequence<sal_Int8>>();
    both.getArray()[1] = bytes_of(encode_cells(reads.after)).get<css::uno::Sequence<sal_Int8>>();
    return css::uno::Any(both);
}

// Each as sheet, row, column and code.
css::uno::Any formats_of(const std::vector<WrittenFormat>& formats) {
    css::uno::Sequence<css::uno::Any> out(static_cast<sal_Int32>(formats.size()));
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const std::array<css::uno::Any, 4> one{css::uno::Any(to_ou(formats[i].sheet)), css::uno::Any(formats[i].row),
                                               css::uno::Any(formats[i].column), css::uno::Any(to_ou(formats[i].code))};
        out.getArray()[i] <<= css::uno::Sequence<css::uno::Any>(one.data(), 4);
    }
    return css::uno::Any(out);
}

class Reader : public cppu::WeakImplHelper2<css::task::XJob, css::lang::XEventListener> {
public:
    // Action "cells" (with Bound), "values" (with Sheets and Flags),
    // "places" (with Sheets), "keep" (with Bound: gives an Id) or "changes"
    // (with the Id "keep" gave), each on the Document; "mark" as "keep",
    // with the fingerprint of all but the cells, and "marked" (with its Id)
    // as "changes", after the fingerprint's first difference ("" for none);
    // "profile" (with Bound): the milliseconds of a read of the cells and of
    // each part of a fingerprint, by name, for a benchmark.
    css::uno::Any SAL_CALL execute(const css::uno::Sequence<css::beans::NamedValue>& args) override {
        OUString action;
        Reference<css::lang::XComponent> model;
        sal_Int64 bound = -1;
        sal_Int64 id = 0;
        css::uno::Sequence<OUString> sheets;
        sal_Int16 flags = 0;
        for (const auto& arg : args) {
            if (arg.Name == "Action") arg.Value >>= action;
            if (arg.Name == "Document") arg.Value >>= model;
            if (arg.Name == "Bound") arg.Value >>= bound;
            if (arg.Name == "Id") arg.Value >>= id;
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
            if ((action == "keep" || action == "mark") && bound >= 0)
                return css::uno::Any(keep(model, static_cast<std::size_t>(bound), action == "mark"));
            if (action == "changes") return reads_of(changes(model, id));
            if (action == "profile" && bound >= 0) return profile(model, static_cast<std::size_t>(bound));
            if (action == "marked") {
                std::string difference;
                std::vector<WrittenFormat> formats;
                const auto reads = changes(model, id, &difference, &formats);
                css::uno::Sequence<css::uno::Any> answer(3);
                answer.getArray()[0] <<= to_ou(difference);
                answer.getArray()[1] = reads_of(reads);
                answer.getArray()[2] = formats_of(formats);
                return css::uno::Any(answer);
            }
        } catch (const css::uno::Exception&) {
            throw;
        } catch (const std::exception& e) {
            // Nothing but UNO exceptions may leave for the engine's side.
            throw css::uno::RuntimeException(OUString::createFromAscii(e.what()));
        }
        throw css::lang::IllegalArgumentException("no such action", Reference<css::uno::XInterface>(), 0);
    }

    // A document closed with a read still kept (its macro failed): the read
    // goes with it.
    void SAL_CALL disposing(const css::lang::EventObject& event) override {
        const Reference<css::uno::XInterface> gone(event.Source, css::uno::UNO_QUERY);
        const std::lock_guard lock(mutex_);
        std::erase_if(kept_, [&](const auto& entry) { return entry.second.document == gone; });
    }

private:
    static css::uno::Any profile(const Reference<css::lang::XComponent>& model, std::size_t bound) {
        FingerprintTimes times;
        const auto began = std::chrono::steady_clock::now();
        engine_cells(model, bound);
        times["cells"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        fingerprint(model, &times);
        std::vector<css::beans::NamedValue> out;
        for (const auto& [part, ms] : times) out.emplace_back(to_ou(part), css::uno::Any(ms));
        return css::uno::Any(
            css::uno::Sequence<css::beans::NamedValue>(out.data(), static_cast<sal_Int32>(out.size())));
    }

    struct Kept {
        Reference<css::uno::XInterface> document;
        std::size_t bound = 0;
        std::shared_ptr<const std::vector<EngineSheet>> cells;
        std::optional<Fingerprint> fingerprint;
        bool unmodified = false;  // the document was unmodified when it was read
    };

    static bool unmodified(const Reference<css::lang::XComponent>& model) {
        const Reference<css::util::XModifiable> modifiable(model, css::uno::UNO_QUERY);
        return modifiable.is() && !modifiable->isModified();
    }

    // The cells a mark of the document read, as a read up to `bound` gives
    // them, when nothing changed since (the document unmodified then and
    // now); null when they must be read.
    std::shared_ptr<const std::vector<EngineSheet>> marked_cells(const Reference<css::lang::XComponent>& model,
                                                                 std::size_t bound) {
        if (!unmodified(model)) return nullptr;
        const Reference<css::uno::XInterface> document(model, css::uno::UNO_QUERY);
        std::shared_ptr<const std::vector<EngineSheet>> cells;
        {
            const std::lock_guard lock(mutex_);
            for (const auto& [id, kept] : kept_)
                if (kept.document == document && kept.fingerprint && kept.unmodified) cells = kept.cells;
        }
        if (!cells) return nullptr;
        std::size_t total = 0;
        for (const auto& sheet : *cells) {
            if (sheet.too_big) return nullptr;  // how big it was is not known
            total += sheet.cells.size();
        }
        if (total <= bound) return cells;
        // As engine_cells leaves out the sheets over the bound.
        auto out = std::make_shared<std::vector<EngineSheet>>();
        std::size_t read = 0;
        for (const auto& sheet : *cells) {
            EngineSheet& each = out->emplace_back();
            each.name = sheet.name;
            if (sheet.cells.size() > bound - read) {
                each.too_big = true;
                continue;
            }
            read += sheet.cells.size();
            each.cells = sheet.cells;
        }
        return out;
    }

    sal_Int64 keep(const Reference<css::lang::XComponent>& model, std::size_t bound, bool marked) {
        Kept kept{Reference<css::uno::XInterface>(model, css::uno::UNO_QUERY), bound, nullptr, std::nullopt,
                  unmodified(model)};
        // The change report's read of a workbook just marked is the mark's.
        if (!marked) kept.cells = marked_cells(model, bound);
        if (!kept.cells) kept.cells = std::make_shared<const std::vector<EngineSheet>>(engine_cells(model, bound));
        if (marked) kept.fingerprint = fingerprint(model);
        // Outside the lock: the document takes the engine's own while it
        // adds a listener, and it holds that one when it tells of its end.
        model->addEventListener(Reference<css::lang::XEventListener>(this));
        const std::lock_guard lock(mutex_);
        const sal_Int64 id = ++last_id_;
        kept_.emplace(id, std::move(kept));
        return id;
    }

    CellReads changes(const Reference<css::lang::XComponent>& model, sal_Int64 id, std::string* difference = nullptr,
                      std::vector<WrittenFormat>* formats = nullptr) {
        Kept kept;
        {
            const std::lock_guard lock(mutex_);
            const auto found = kept_.find(id);
            if (found == kept_.end() ||
                found->second.document != Reference<css::uno::XInterface>(model, css::uno::UNO_QUERY))
                throw css::lang::IllegalArgumentException("no such read kept", Reference<css::uno::XInterface>(), 0);
            kept = std::move(found->second);
            kept_.erase(found);
        }
        model->removeEventListener(Reference<css::lang::XEventListener>(this));
        auto reads = changed_cells(*kept.cells, engine_cells(model, kept.bound));
        // The change report's: its formulas as Excel shows them.
        if (!difference) formulas_as_excel_shows(model, reads);
        if (difference)
            *difference = kept.fingerprint
                              ? first_difference(model, *kept.fingerprint,
                                                 fingerprint(model, nullptr, &*kept.fingerprint), reads, *formats)
                              : "not marked";
        return reads;
    }

    std::mutex mutex_;
    sal_Int64 last_id_ = 0;
    std::map<sal_Int64, Kept> kept_;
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
