// Workbooks put through a real engine one by one as a run does (open, select
// the first sheet, run a macro that changes nothing, save, close), going on
// past a failing one. For the fidelity test and survey of engine saves.
#pragma once

#include "excel/excel_host.hpp"

#include <filesystem>
#include <string>

namespace orvalde::testing {

class EngineTrial {
public:
    // Writes its macro book into `folder` and starts an instance of `host`.
    // With `writes`, the macro writes a number, a text and a formula below
    // the active sheet's used area instead of changing nothing (with
    // `no_formula`, the number and the text only).
    EngineTrial(ExcelHost& host, const std::filesystem::path& folder, bool writes = false, bool no_formula = false);
    ~EngineTrial();  // ends the instance
    EngineTrial(const EngineTrial&) = delete;
    EngineTrial& operator=(const EngineTrial&) = delete;

    struct Result {
        bool ok = false;
        std::string message;  // the failure's
        double seconds = 0;   // from opening to closing
        double save_seconds = 0;
        // Nothing of the workbook changed: a run leaves its file unwritten
        // (the trial saves it all the same, to see what the engine's save keeps).
        bool unchanged = false;
        // Processor time of this process and the engines it started, from
        // opening to closing: unlike the seconds, it stays what it is when
        // other work shares the machine.
        double cpu_seconds = 0;
    };
    // A workbook that fails is closed unsaved; when that fails too, the
    // instance is started afresh.
    Result run(const std::filesystem::path& workbook);

    // Processor time so far of this process and every process it started.
    static double cpu_seconds_of_family();

private:
    void start();

    ExcelHost& host_;
    std::string macro_book_;
    std::string macro_;
    InstanceHandle instance_;
};

}  // namespace orvalde::testing
