#include "core/probe.hpp"

#include "core/instance_guard.hpp"
#include "core/workbooks.hpp"

namespace orvalde {

FolderProbe probe_working_folder(ExcelHost& host, std::ostream& out, std::ostream& err, bool any_case) {
    InstanceGuard instance(host, out, err);
    host.set_visible(instance.handle(), false);
    host.set_display_alerts(instance.handle(), false);
    FolderProbe probe;
    const std::filesystem::path folder = std::filesystem::current_path();
    probe.workbooks = scan_workbooks(folder, any_case).workbooks;
    // Only the first workbook of a fresh listing is opened, however many
    // there are. A folder without workbooks leaves the sheet list empty.
    const std::vector<std::string> names = scan_workbooks(folder, any_case).workbooks;
    if (!names.empty()) {
        const WorkbookHandle book = host.open_to_read(instance.handle(), names.front());
        probe.sheet_names = host.list_sheet_names(book);
        host.close_workbook(book);
    }
    instance.end();
    return probe;
}

}  // namespace orvalde
