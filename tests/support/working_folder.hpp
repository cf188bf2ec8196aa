// The working folder (the current directory) of a test: an existing folder
// for the scope, or a fresh one holding small files by name. The previous
// working folder comes back at the end of the scope.
#pragma once

#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <system_error>

namespace orvalde::testing {

class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~CurrentFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_ = std::filesystem::current_path();
};

class WorkingFolder {
public:
    explicit WorkingFolder(std::initializer_list<std::string> files = {}) {
        for (const auto& name : files) add(name);
    }

    // A file of one byte; the scripted engine never reads it.
    void add(const std::string& name) const { std::ofstream(dir_ / path_from_utf8(name)).put('x'); }

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_{"orvalde-work"};
    CurrentFolder current_{dir_.path()};  // left before the folder goes
};

}  // namespace orvalde::testing
