// Read access to the streams of an OLE2 compound file (the container of an
// .xls workbook), from a file or from bytes in memory.
#pragma once

#include "excel/save_check/save_check.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvalde::save_check {

class CompoundFile {
public:
    // Throws PackageError when the data is not a compound file.
    explicit CompoundFile(const Source& source);
    ~CompoundFile();
    CompoundFile(CompoundFile&&) noexcept;
    CompoundFile& operator=(CompoundFile&&) noexcept;

    // Whether the root storage has an entry (stream or storage) of that name.
    bool has(const std::string& name) const;
    // A stream of the root storage; nothing when there is none.
    std::optional<std::string> stream(const std::string& name) const;
    // Every stream under a storage of the root, by its path within it
    // ("VBA/Module1"); empty when there is no such storage.
    std::map<std::string, std::string> storage_streams(const std::string& name) const;
    // The company in the document summary information; empty when none.
    // The whole compound file again, its storages and streams as they are,
    // but with `company` (when given) as the document summary information's
    // company and the root's streams named in `streams` replaced by theirs.
    std::string rewritten(const std::string* company, const std::map<std::string, std::string>& streams = {}) const;
    std::string with_company(const std::string& company) const { return rewritten(&company); }
    std::string company() const;

private:
    struct Root;  // the root storage, opened with libgsf
    std::unique_ptr<Root> root_;
};

}  // namespace orvalde::save_check
