// What every ExcelHost keeps, as one list of cases that each backend's tests
// run against it: the scripted double, the real engine, Excel's stand-in.
// The macro book is found only as open_macro_book opened it; a handle that is
// gone fails every call with a message that names no internal number.
#pragma once

#include "excel/excel_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace orvalde::testing {

// Files the backend can open: a macro book and a workbook with the sheet
// `sheet`, both by absolute path.
struct ContractBooks {
    std::string macro_book;
    std::string workbook;
    std::string sheet;
};

namespace contract {

// The instances a case started, ended when it is over, however it ends.
class Instances {
public:
    explicit Instances(ExcelHost& host) : host_(host) {}
    ~Instances() {
        for (const InstanceHandle i : started_) try {
                host_.kill_instance(i);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "kill_instance: " << e.what();
            }
    }
    Instances(const Instances&) = delete;
    Instances& operator=(const Instances&) = delete;
    InstanceHandle start() { return started_.emplace_back(host_.start_instance()); }

private:
    ExcelHost& host_;
    std::vector<InstanceHandle> started_;
};

inline std::string file_name(const std::string& path) {
    return path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
}

// The message of the ExcelError `call` throws; "" (and a failure) when it
// throws nothing or something else.
inline std::string failure_of(const char* what, const std::function<void()>& call) {
    try {
        call();
    } catch (const ExcelError& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": not an ExcelError: " << e.what();
        return {};
    }
    ADD_FAILURE() << what << ": did not fail";
    return {};
}

// Fails unless `call` throws an ExcelError naming the file at `path`.
inline void fails_naming(const char* what, const std::string& path, const std::function<void()>& call) {
    const std::string message = failure_of(what, call);
    EXPECT_THAT(message, ::testing::HasSubstr(file_name(path))) << what;
}

// Fails unless `call` throws an ExcelError whose message, less the books'
// paths, holds no digit: no handle's number.
inline void fails_naming_no_number(const char* what, const ContractBooks& books, const std::function<void()>& call) {
    std::string message = failure_of(what, call);
    if (message.empty()) return;
    for (const std::string& path : {books.macro_book, books.workbook})
        for (auto at = message.find(path); at != std::string::npos; at = message.find(path))
            message.erase(at, path.size());
    EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << what << ": " << message;
}

struct Case {
    const char* what;
    std::function<void(ExcelHost&, Instances&, const ContractBooks&)> check;
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"the macro book as open_macro_book opened it, found again by macro_book",
         [](ExcelHost& host, Instances& instances, const ContractBooks& b) {
             const InstanceHandle i = instances.start();
             const WorkbookHandle opened = host.open_macro_book(i, b.macro_book);
             EXPECT_EQ(host.macro_book(i, b.macro_book), opened);
             EXPECT_EQ(host.macro_book(i, b.macro_book), opened);
         }},
        {"macro_book opens nothing: a macro book not open is named, and still not open after",
         [](ExcelHost& host, Instances& instances, const ContractBooks& b) {
             const InstanceHandle i = instances.start();
             fails_naming("macro_book", b.macro_book, [&] { host.macro_book(i, b.macro_book); });
             fails_naming("macro_book again", b.macro_book, [&] { host.macro_book(i, b.macro_book); });
         }},
        {"a book opened only as a workbook is not the macro book",
         [](ExcelHost& host, Instances& instances, const ContractBooks& b) {
             const InstanceHandle i = instances.start();
             host.open_workbook(i, b.macro_book);
             fails_naming("macro_book", b.macro_book, [&] { host.macro_book(i, b.macro_book); });
         }},
        {"a macro book open in another instance is not this one's",
         [](ExcelHost& host, Instances& instances, const ContractBooks& b) {
             const InstanceHandle first = instances.start();
             const InstanceHandle second = instances.start();
             host.open_macro_book(first, b.macro_book);
             fails_naming("macro_book", b.macro_book, [&] { host.macro_book(second, b.macro_book); });
         }},
        {"a closed workbook's handle fails every call, naming no number",
         [](ExcelHost& host, Instances& instances, const ContractBooks& b) {
             const InstanceHandle i = instances.start();
             const WorkbookHandle w = host.open_workbook(i, b.workbook);
             host.close_workbook(w);
             fails_naming_no_number("list_sheet_names", b, [&] { host.list_sheet_names(w); });
             fails_naming_no_number("select_sheet", b, [&] { host.select_sheet(w, b.sheet); });
             fails_naming_no_number("read_cells", b, [&] { host.read_cells(w, 100); });
             fails_naming_no_number("save_workbook", b, [&] { host.save_workbook(w); });
             fails_naming_no_number("close_workbook", b, [&] { host.close_workbook(w); });
         }},
        {"an ended instance and its workbooks fail every call, naming no number",
         [](ExcelHost& host, Instances& instances, const ContractBooks& b) {
             const InstanceHandle i = instances.start();
             const WorkbookHandle macros = host.open_macro_book(i, b.macro_book);
             const WorkbookHandle w = host.open_workbook(i, b.workbook);
             host.kill_instance(i);
             EXPECT_FALSE(host.instance_alive(i));
             fails_naming_no_number("list_sheet_names", b, [&] { host.list_sheet_names(w); });
             fails_naming_no_number("read_cells", b, [&] { host.read_cells(w, 100); });
             fails_naming_no_number("close_workbook", b, [&] { host.close_workbook(w); });
             fails_naming_no_number("run_macro", b, [&] { host.run_macro(macros, "Anything"); });
             fails_naming_no_number("open_workbook", b, [&] { host.open_workbook(i, b.workbook); });
             fails_naming_no_number("macro_book", b, [&] { host.macro_book(i, b.macro_book); });
             // Ending it again, or aborting it, is harmless.
             EXPECT_NO_THROW(host.kill_instance(i));
             host.abort_instance(i);
         }},
    };
    return all;
}

}  // namespace contract

// Runs every case of the contract against `host`, each in instances of its
// own that are ended after it.
inline void check_host_contract(ExcelHost& host, const ContractBooks& books) {
    for (const auto& c : contract::cases()) {
        SCOPED_TRACE(c.what);
        contract::Instances instances(host);
        try {
            c.check(host, instances, books);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected failure: " << e.what();
        }
    }
}

}  // namespace orvalde::testing
