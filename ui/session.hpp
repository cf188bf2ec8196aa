// What the windows of one program share. Start-up owns it and hands it to the
// main window and the selection dialog.
#pragma once

#include "core/spare_engine.hpp"
#include "excel/excel_host.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvalde::ui {

// Makes the engine of one run on the run's own thread (COM: that thread's
// apartment, its message filter and its Excel).
using HostFactory = SpareEngine::Factory;

struct Session {
    // The engine of the program's probe, and of its runs unless run_host is set.
    ExcelHost& host;
    // The run list: workbook names relative to the working folder, in run
    // order. Start-up fills it, the selection dialog replaces it, the run
    // reads it.
    std::vector<std::string> Apply_files;
    // When set, each run makes its own engine with it, on the run's thread.
    HostFactory run_host;
    // With run_host: the instance started ahead for the next run, which
    // takes it; none while a run goes on.
    std::unique_ptr<SpareEngine> spare = nullptr;
};

// Starts the next run's spare engine, when runs make their own and none
// waits yet.
inline void prepare_spare(Session& session) {
    if (session.run_host && !session.spare) session.spare = std::make_unique<SpareEngine>(session.run_host);
}

}  // namespace orvalde::ui
