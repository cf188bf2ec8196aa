#include "excel/save_check/compound_file.hpp"

#include "excel/save_check/package.hpp"
#include "text/utf8.hpp"

#include <gsf/gsf.h>

#include <mutex>

namespace orvalde::save_check {

namespace {

struct InputUnref {
    void operator()(GsfInput* input) const {
        if (input) g_object_unref(input);
    }
};
using Input = std::unique_ptr<GsfInput, InputUnref>;

std::string message_of(GError* error) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

std::string read_all(GsfInput* input) {
    std::string bytes(static_cast<std::size_t>(gsf_input_size(input)), '\0');
    if (!bytes.empty() && !gsf_input_read(input, bytes.size(), reinterpret_cast<guint8*>(bytes.data())))
        throw PackageError("複合ファイルのストリームを読み取れません");
    return bytes;
}

// Names in a compound file's directory compare without case.
GsfInput* child_named(GsfInfile* storage, const std::string& name) {
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        const char* child = gsf_infile_name_by_index(storage, i);
        if (child && g_ascii_strcasecmp(child, name.c_str()) == 0) return gsf_infile_child_by_index(storage, i);
    }
    return nullptr;
}

bool is_storage(GsfInput* input) { return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0; }

void collect(GsfInfile* storage, const std::string& prefix, std::map<std::string, std::string>& out) {
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        const Input child(gsf_infile_child_by_index(storage, i));
        if (!child) continue;
        const std::string path = prefix + gsf_input_name(child.get());
        if (is_storage(child.get())) {
            collect(GSF_INFILE(child.get()), path + "/", out);
        } else {
            out[path] = read_all(child.get());
        }
    }
}

}  // namespace

struct CompoundFile::Root {
    explicit Root(GsfInfile* opened) : infile(opened) {}
    ~Root() { g_object_unref(infile); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    GsfInfile* infile;
};

CompoundFile::CompoundFile(const Source& source) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });
    Input input;
    GError* error = nullptr;
    if (const auto* bytes = std::get_if<std::string_view>(&source)) {
        input.reset(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes->data()),
                                         static_cast<gsf_off_t>(bytes->size()), FALSE));
    } else {
        const auto& path = std::get<std::filesystem::path>(source);
        input.reset(gsf_input_stdio_new(path.c_str(), &error));
        if (!input) throw PackageError("ファイルを開けません: " + path_to_utf8(path) + " (" + message_of(error) + ")");
    }
    if (!input) throw PackageError("ファイルを読み取れません");
    GsfInfile* infile = gsf_infile_msole_new(input.get(), &error);
    if (!infile) {
        message_of(error);
        throw PackageError("Excel 97-2003 形式の複合ファイルではありません");
    }
    root_ = std::make_unique<Root>(infile);
}

CompoundFile::~CompoundFile() = default;
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;

bool CompoundFile::has(const std::string& name) const { return Input(child_named(root_->infile, name)) != nullptr; }

std::optional<std::string> CompoundFile::stream(const std::string& name) const {
    const Input child(child_named(root_->infile, name));
    if (!child || is_storage(child.get())) return std::nullopt;
    return read_all(child.get());
}

std::map<std::string, std::string> CompoundFile::storage_streams(const std::string& name) const {
    std::map<std::string, std::string> out;
    const Input child(child_named(root_->infile, name));
    if (child && is_storage(child.get())) collect(GSF_INFILE(child.get()), "", out);
    return out;
}

std::string CompoundFile::company() const {
    const Input summary(child_named(root_->infile, "\005DocumentSummaryInformation"));
    if (!summary) return "";
    GsfDocMetaData* meta = gsf_doc_meta_data_new();
    std::string company;
    if (GError* error = gsf_doc_meta_data_read_from_msole(meta, summary.get()); error != nullptr) {
        g_error_free(error);
    } else if (GsfDocProp* prop = gsf_doc_meta_data_lookup(meta, GSF_META_NAME_COMPANY)) {
        const GValue* value = gsf_doc_prop_get_val(prop);
        if (value && G_VALUE_HOLDS_STRING(value) && g_value_get_string(value)) company = g_value_get_string(value);
    }
    g_object_unref(meta);
    return company;
}

}  // namespace orvalde::save_check
