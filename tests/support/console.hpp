// The program's console (std::cout and std::cerr) captured while in scope.
#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>

namespace orvalde::testing {

struct Console {
    Console() : old_out_(std::cout.rdbuf(out.rdbuf())), old_err_(std::cerr.rdbuf(err.rdbuf())) {}
    ~Console() {
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::ostringstream out, err;

private:
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};

}  // namespace orvalde::testing
