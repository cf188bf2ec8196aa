// What the windows of one program share. Start-up owns it and hands it to the
// main window and the selection dialog.
#pragma once

#include "core/spare_engine.hpp"
#include "excel/excel_host.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvalde::app {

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
    // With run_host, when the options ask for several engines: those of the
    // next run's further lanes, started after `spare`. A run takes what it
    // needs; the rest wait for the next.
    std::shared_ptr<SparePool> lane_spares = nullptr;
    // Lent while no spare waits (a run took it): for the next one.
    std::vector<SpareEngine::Errand> errands = {};
};

// Starts the next run's spare engines, when runs make their own: the first
// when none waits, and as many more as the stored options ask for beyond it.
// Not while a run goes on.
void prepare_spare(Session& session);

// Lends `errand` to the spare that waits, or to the next one when a run has
// taken it (see SpareEngine::lend); without run_host there is none, and the
// errand is told so at once.
void lend_to_spare(Session& session, SpareEngine::Errand errand);

}  // namespace orvalde::app
