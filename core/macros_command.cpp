/*
 * Lists a macro book's macros through a short-lived engine instance; a std::exception on the way
 * becomes a reported message and the return value 1.
 */
#include "core/macros_command.hpp"

#include "core/instance_guard.hpp"
#include "core/run_error.hpp"

namespace orvalde {

int macros_command(ExcelHost& host, const std::function<std::optional<std::string>()>& resolve, std::ostream& out,
                   std::ostream& err) {
    try {
        const std::optional<std::string> book = resolve();
        if (!book || book->empty()) throw RunError("マクロブックの場所が設定されていません（ツール → 参照設定）。");
        InstanceGuard instance(host, out, err);
        const std::vector<std::string> macros = host.list_macros(host.open_macro_book(instance.handle(), *book));
        // Ended before the first line is written, so that a failure to end it is reported with no
        // list printed.
        instance.end();
        if (macros.empty()) throw RunError("マクロブック「" + *book + "」に、一覧にできるマクロはありません。");
        for (const auto& macro : macros) out << macro << '\n';
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        report_failure(out, err, e.what());
        return 1;
    }
}

}  // namespace orvalde
