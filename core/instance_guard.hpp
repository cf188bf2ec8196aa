// One engine instance started for a task, ended when the task is over or fails.
#pragma once

#include "excel/excel_host.hpp"

#include <ostream>

namespace orvalde {

// Starts an instance of `host` and ends it when the scope is left, also by
// an exception: a failing step leaves no engine running. A failure to end it
// on the way out of an error is written to the error stream (after flushing
// the output stream) and the first error travels on.
class InstanceGuard {
public:
    InstanceGuard(ExcelHost& host, std::ostream& out, std::ostream& err);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    InstanceHandle handle() const { return instance_; }

    // Ends the instance at the end of the task; a failure to end it is thrown.
    void end();
    // Ends the instance (a failure to end it is written to the error stream)
    // and starts a new one in its place; a failure to start it is thrown.
    void restart();

private:
    ExcelHost& host_;
    std::ostream& out_;
    std::ostream& err_;
    InstanceHandle instance_;
    bool ended_ = false;
};

}  // namespace orvalde
