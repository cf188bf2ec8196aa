/*
 * Opens an OLE2 compound file with libgsf, from a path or from bytes in memory, and reads its
 * streams or builds a changed copy. The constructor leaves the root storage open in root_, and the
 * readers look up its entries by name. A rewrite copies the tree entry by entry into a new file in
 * memory, swapping the company and the named root streams on the way. A failed read or write of
 * the copy throws PackageError, while asking for the company treats an unreadable summary as
 * having none.
 */
#include "excel/save_check/compound_file.hpp"

#include "excel/save_check/package.hpp"
#include "text/utf8.hpp"

#include <gsf/gsf.h>

#include <mutex>

namespace orvalde::save_check {

namespace {

// Drops one reference, so a pointer with this deleter must be given a reference of its own, such
// as the new objects and children that libgsf returns.
struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using Input = std::unique_ptr<GsfInput, ObjectUnref>;

// Takes over the error and frees it; the caller must not use it afterwards.
std::string message_of(GError* error) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

std::string read_all(GsfInput* input) {
    // The string is sized first and filled in place. An empty stream skips the read, whose null
    // result would count as a failure.
    std::string bytes(static_cast<std::size_t>(gsf_input_size(input)), '\0');
    if (!bytes.empty() && !gsf_input_read(input, bytes.size(), reinterpret_cast<guint8*>(bytes.data())))
        throw PackageError("複合ファイルのストリームを読み取れません");
    return bytes;
}

// Names in a compound file's directory compare without case.
GsfInput* child_named(GsfInfile* storage, const std::string& name) {
    // Returns a new reference that the caller has to release, or null. Case is ignored for ASCII
    // letters only.
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        const char* child = gsf_infile_name_by_index(storage, i);
        if (child && g_ascii_strcasecmp(child, name.c_str()) == 0) return gsf_infile_child_by_index(storage, i);
    }
    return nullptr;
}

// libgsf hands out streams of a compound file as infile objects too, with a child count of -1, so
// the type alone does not tell them apart. An empty storage counts 0 and is still a storage.
bool is_storage(GsfInput* input) { return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0; }

// The name starts with the control character 5. The octal escape ends after three digits, where a
// hexadecimal one would take the D as a digit too.
constexpr const char* kDocumentSummary = "\005DocumentSummaryInformation";

// An output that is already closed is passed over, since libgsf reports a second close as an
// error.
void close_output(GsfOutput* output) {
    if (!gsf_output_is_closed(output) && !gsf_output_close(output)) throw PackageError("複合ファイルを書けません");
}

// The summary `from` (none: an empty one) with the company set, into `to`.
void write_summary(GsfInput* from, GsfOutput* to, const std::string& company) {
    const std::unique_ptr<GsfDocMetaData, ObjectUnref> meta(gsf_doc_meta_data_new());
    if (from) {
        if (GError* error = gsf_doc_meta_data_read_from_msole(meta.get(), from); error != nullptr)
            throw PackageError("文書の概要を読み取れません: " + message_of(error));
    }
    // The insert below takes over both the name and the value, so both are allocated with GLib and
    // not freed here. It replaces a company the summary already has.
    auto* value = g_new0(GValue, 1);
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, company.c_str());
    gsf_doc_meta_data_insert(meta.get(), g_strdup(GSF_META_NAME_COMPANY), value);
    // TRUE selects the properties of the document summary, where the company belongs, over those
    // of the plain summary.
    if (!gsf_doc_meta_data_write_to_msole(meta.get(), to, TRUE)) throw PackageError("文書の概要を書けません");
}

void copy_class_id(GsfInput* from, GsfOutput* to) {
    guint8 id[16] = {};
    if (GSF_IS_INFILE_MSOLE(from) && gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(from), id))
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(to), id);
}

// The name must match exactly, case included, unlike in child_named. The pointer leads into the
// caller's map.
const std::string* replacement(const std::map<std::string, std::string>* streams, const char* name) {
    if (!streams) return nullptr;
    const auto found = streams->find(name);
    return found == streams->end() ? nullptr : &found->second;
}

// Every entry of `from` into `to`; the root's summary gets the company, and
// its streams named in `streams` their new bytes.
void copy_storage(GsfInfile* from, GsfOutfile* to, const std::string* company,
                  const std::map<std::string, std::string>* streams) {
    bool summary_written = false;
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        const Input child(gsf_infile_child_by_index(from, i));
        const char* name = gsf_infile_name_by_index(from, i);
        if (!child || !name) throw PackageError("複合ファイルの項目を読み取れません");
        const bool storage = is_storage(child.get());
        const std::unique_ptr<GsfOutput, ObjectUnref> out(gsf_outfile_new_child(to, name, storage));
        if (!out) throw PackageError("複合ファイルを書けません");
        if (storage) {
            copy_class_id(child.get(), out.get());
            // Nested storages get neither company nor streams, so an entry deeper down with the
            // same name as a replaced root stream is copied as it is.
            copy_storage(GSF_INFILE(child.get()), GSF_OUTFILE(out.get()), nullptr, nullptr);
        } else if (const std::string* bytes = replacement(streams, name)) {
            if (!gsf_output_write(out.get(), bytes->size(), reinterpret_cast<const guint8*>(bytes->data())))
                throw PackageError("複合ファイルのストリームを書けません");
        } else if (company && g_ascii_strcasecmp(name, kDocumentSummary) == 0) {
            write_summary(child.get(), out.get(), *company);
            summary_written = true;
        } else if (!gsf_input_copy(child.get(), out.get())) {
            throw PackageError("複合ファイルのストリームを写せません");
        }
        // Each entry is closed before the next is created and before its parent closes, and a
        // failed close ends the copy.
        close_output(out.get());
    }
    if (company && !summary_written) {
        const std::unique_ptr<GsfOutput, ObjectUnref> out(gsf_outfile_new_child(to, kDocumentSummary, FALSE));
        if (!out) throw PackageError("複合ファイルを書けません");
        write_summary(nullptr, out.get(), *company);
        close_output(out.get());
    }
}

// Keys are paths below the starting storage: a storage VBA met with an empty prefix is entered
// with "VBA/", and its stream dir is stored as "VBA/dir".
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

// Owns one reference to the open storage; a copy would release it twice, so copying is ruled out.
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
        // FALSE leaves the bytes with the caller, uncopied, so they must outlive this object.
        input.reset(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes->data()),
                                         static_cast<gsf_off_t>(bytes->size()), FALSE));
    } else {
        const auto& path = std::get<std::filesystem::path>(source);
        input.reset(gsf_input_stdio_new(path.c_str(), &error));
        if (!input) throw PackageError("ファイルを開けません: " + path_to_utf8(path) + " (" + message_of(error) + ")");
    }
    if (!input) throw PackageError("ファイルを読み取れません");
    // The infile keeps its own hold on the input, so the local reference may go when the
    // constructor ends.
    GsfInfile* infile = gsf_infile_msole_new(input.get(), &error);
    if (!infile) {
        // Called only to free the error; its text is not used.
        message_of(error);
        throw PackageError("Excel 97-2003 形式の複合ファイルではありません");
    }
    root_ = std::make_unique<Root>(infile);
}

// Defined here because Root is incomplete in the header and unique_ptr needs the whole type to
// delete it.
CompoundFile::~CompoundFile() = default;
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;

bool CompoundFile::has(const std::string& name) const { return Input(child_named(root_->infile, name)) != nullptr; }

std::optional<std::string> CompoundFile::stream(const std::string& name) const {
    const Input child(child_named(root_->infile, name));
    // A storage of that name also gives nothing, while an empty stream gives an empty string.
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
    const Input summary(child_named(root_->infile, kDocumentSummary));
    if (!summary) return "";
    const std::unique_ptr<GsfDocMetaData, ObjectUnref> meta(gsf_doc_meta_data_new());
    std::string company;
    if (GError* error = gsf_doc_meta_data_read_from_msole(meta.get(), summary.get()); error != nullptr) {
        // An unreadable summary reads as no company here, whereas write_summary throws on it.
        g_error_free(error);
    } else if (GsfDocProp* prop = gsf_doc_meta_data_lookup(meta.get(), GSF_META_NAME_COMPANY)) {
        const GValue* value = gsf_doc_prop_get_val(prop);
        if (value && G_VALUE_HOLDS_STRING(value) && g_value_get_string(value)) company = g_value_get_string(value);
    }
    return company;
}

std::string CompoundFile::rewritten(const std::string* company,
                                    const std::map<std::string, std::string>& streams) const {
    const std::unique_ptr<GsfOutput, ObjectUnref> memory(gsf_output_memory_new());
    {
        // The outfile is closed and released inside this block, before the memory output is closed
        // and read, because libgsf completes the compound file when its root closes.
        const std::unique_ptr<GsfOutfile, ObjectUnref> root(gsf_outfile_msole_new(memory.get()));
        if (!root) throw PackageError("複合ファイルを書けません");
        copy_class_id(GSF_INPUT(root_->infile), GSF_OUTPUT(root.get()));
        copy_storage(root_->infile, root.get(), company, &streams);
        close_output(GSF_OUTPUT(root.get()));
    }
    close_output(memory.get());
    // These bytes belong to the memory output, so they are copied into the result before it is
    // released.
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(gsf_output_size(memory.get())));
}

}  // namespace orvalde::save_check
