#include "core/instance_guard.hpp"

#include "core/run_error.hpp"

#include <exception>

namespace orvalde {

InstanceGuard::InstanceGuard(ExcelHost& host, std::ostream& out, std::ostream& err)
    : host_(host), out_(out), err_(err), instance_(host.start_instance()) {}

InstanceGuard::~InstanceGuard() {
    if (ended_) return;
    // Ended without saving: a workbook left open stays as it is on disk.
    try {
        host_.kill_instance(instance_);
    } catch (const std::exception& e) {
        report_failure(out_, err_, e.what());
    } catch (...) {
        report_failure(out_, err_, "予期しないエラーが発生しました");
    }
}

void InstanceGuard::restart() {
    ended_ = true;  // the old instance is gone, whatever follows
    try {
        host_.kill_instance(instance_);
    } catch (const std::exception& e) {
        report_failure(out_, err_, e.what());
    }
    instance_ = host_.start_instance();
    ended_ = false;
}

void InstanceGuard::end() {
    ended_ = true;
    host_.kill_instance(instance_);
}

}  // namespace orvalde
