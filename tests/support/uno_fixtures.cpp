/*
 * Makes, reads back and holds open workbooks through one hidden engine that is shared by the
 * functions here and started when first needed. The writing functions build a document in memory,
 * store it in the format its extension names, and close it. Reading loads the file afresh from
 * disk, so it shows what was really saved. Documents held open stay in a list until they are
 * released. Telling a file's format, reading zip entries and listing engine processes work without
 * the engine and do not start it.
 */
#include "tests/support/uno_fixtures.hpp"

#include "excel/excel_host.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/container/XNameReplace.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/script/ModuleType.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/vba/XVBACompatibility.hpp>
#include <com/sun/star/script/vba/XVBAModuleInfo.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <zip.h>

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvalde::testing {

namespace {

using namespace com::sun::star;
using namespace com::sun::star::uno;
using orvalde::uno::to_ou;
using orvalde::uno::to_utf8;
using rtl::OUString;
namespace fs = std::filesystem;

// Null until engine() is first called. Code that must not start an engine reads this pointer
// directly.
uno::Engine* fixture_engine = nullptr;

// Reads the pointer at exit, so it ends the engine that is current then, even when that one was
// started after the registration.
void end_fixture_engine() {
    if (fixture_engine) fixture_engine->kill();
}

// Returns a living engine, starting one when there is none or the last one has died. Documents
// loaded in a dead engine do not carry over to the new one.
uno::Engine& engine() {
    if (fixture_engine && !fixture_engine->alive()) {
        fixture_engine->kill();
        fixture_engine = nullptr;  // leaked on purpose: its UNO references die with the process
    }
    if (!fixture_engine) {
        fixture_engine = new uno::Engine();
        // A function's static is initialized once, so the exit handler is registered once however
        // many engines are started. The comma expression only gives the initializer a value.
        static const bool registered = (std::atexit(end_fixture_engine), true);
        (void)registered;
    }
    return *fixture_engine;
}

// A URL such as private:factory/scalc goes through as it is and makes a new document; anything
// else is taken as a file path. The caller has to close what it gets.
Reference<lang::XComponent> load(const std::string& url_or_path, bool read_only) {
    const OUString url = url_or_path.starts_with("private:") ? to_ou(url_or_path) : uno::file_url(url_or_path);
    const auto doc = engine().desktop()->loadComponentFromURL(
        url, OUString("_blank"), 0,
        uno::props({uno::prop("Hidden", Any(true)), uno::prop("ReadOnly", Any(read_only))}));
    // The loader can return an empty reference instead of throwing, so that case becomes an
    // exception here.
    if (!doc.is()) throw std::runtime_error("cannot load " + url_or_path);
    return doc;
}

// The true hands over ownership: if something vetoes the close, it becomes responsible for closing
// the document later. Callers must not use the document afterwards.
void close(const Reference<lang::XComponent>& doc) { Reference<util::XCloseable>(doc, UNO_QUERY_THROW)->close(true); }

// The extension is compared as written, so book.XLSX is refused with invalid_argument before
// anything is stored. An empty password means no encryption.
void store(const Reference<lang::XComponent>& doc, const std::string& path, const std::string& password = "") {
    const std::string ext = fs::path(path).extension().string();
    const char* filter = ext == ".xlsx"   ? "Calc MS Excel 2007 XML"
                         : ext == ".xlsm" ? "Calc MS Excel 2007 VBA XML"
                         : ext == ".xls"  ? "MS Excel 97"
                         : ext == ".ods"  ? "calc8"
                                          : nullptr;
    if (!filter) throw std::invalid_argument("no format for " + path);
    std::vector<beans::PropertyValue> args = {uno::prop("FilterName", Any(OUString::createFromAscii(filter)))};
    if (!password.empty()) args.push_back(uno::prop("Password", Any(to_ou(password))));
    Reference<frame::XStorable>(doc, UNO_QUERY_THROW)->storeToURL(uno::file_url(path), uno::props(args));
}

// A name lookup gives a range even for one cell, so the cell is taken from its top left corner: B2
// gives B2, and B2:C3 would give B2 as well.
Reference<table::XCell> cell(const Reference<sheet::XSpreadsheet>& sheet, const std::string& address) {
    return Reference<table::XCellRange>(sheet, UNO_QUERY_THROW)
        ->getCellRangeByName(to_ou(address))
        ->getCellByPosition(0, 0);
}

// Recognizes an engine by its command line, which must name soffice.bin and contain the path
// prefix of the engines' private folders. Processes that vanish or cannot be listed are left out
// rather than reported.
std::vector<int> engine_pids(bool children_only) {
    const std::string marker = (uno::engine_root() / uno::engine_dir_prefix).string();
    const int own = fixture_engine ? fixture_engine->pid() : -1;
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == own) continue;
        const std::string cmdline = orvalde::uno::read_process_file(entry.path() / "cmdline");
        if (cmdline.find("soffice.bin") == std::string::npos || cmdline.find(marker) == std::string::npos) continue;
        if (children_only) {
            const std::string stat = orvalde::uno::read_process_file(entry.path() / "stat");
            // pid (comm) state ppid ...
            const auto close_paren = stat.rfind(')');
            if (close_paren == std::string::npos) continue;
            int ppid = 0;
            char state = 0;
            // For a line such as "812 (soffice.bin) S 640 1", the text after the parenthesis gives
            // state S and parent 640. The blank before %c skips the space, which %c would
            // otherwise take as the state.
            if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
            if (ppid != ::getpid()) continue;
        }
        pids.push_back(pid);
    }
    return pids;
}

}  // namespace

namespace {

// Returns an open, unsaved document that the caller stores and closes. Sheet names must differ,
// because the cells are filled by looking each sheet up by name.
Reference<lang::XComponent> new_workbook(const std::vector<SheetSpec>& sheets) {
    if (sheets.empty()) throw std::invalid_argument("a workbook needs a sheet");
    const auto doc = load("private:factory/scalc", false);
    const auto all = Reference<sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW)->getSheets();
    const Reference<container::XIndexAccess> by_index(all, UNO_QUERY_THROW);
    // A new document can start with several sheets, depending on the engine's settings. Reducing
    // it to one and renaming that one, instead of removing all, respects that a spreadsheet
    // document must keep at least one sheet.
    while (by_index->getCount() > 1) {
        Reference<container::XNamed> last(by_index->getByIndex(by_index->getCount() - 1), UNO_QUERY_THROW);
        all->removeByName(last->getName());
    }
    Reference<container::XNamed>(by_index->getByIndex(0), UNO_QUERY_THROW)->setName(to_ou(sheets[0].name));
    // Position i puts each sheet behind the ones already there, so the order is that of the list.
    for (std::size_t i = 1; i < sheets.size(); ++i)
        all->insertNewByName(to_ou(sheets[i].name), static_cast<sal_Int16>(i));
    // All the sheets exist before the first cell is filled, so a formula may refer to a sheet that
    // comes later.
    for (const auto& spec : sheets) {
        const Reference<sheet::XSpreadsheet> sheet(all->getByName(to_ou(spec.name)), UNO_QUERY_THROW);
        for (const auto& [address, content] : spec.cells) {
            const auto c = cell(sheet, address);
            double number = 0;
            // A content is a number only when the conversion uses all of it: 12.5 and 1e3 are
            // numbers, while "12 kg" stops after the 12 and becomes text. So does +5, as
            // from_chars takes no plus sign. The result does not depend on the locale.
            const auto [end, ec] = std::from_chars(content.data(), content.data() + content.size(), number);
            if (!content.empty() && ec == std::errc() && end == content.data() + content.size())
                c->setValue(number);
            else if (content.starts_with("="))
                c->setFormula(to_ou(content));
            else
                Reference<text::XText>(c, UNO_QUERY_THROW)->setString(to_ou(content));
        }
    }
    return doc;
}

}  // namespace

void make_workbook(const std::string& path, const std::vector<SheetSpec>& sheets, const std::string& password) {
    const auto doc = new_workbook(sheets);
    store(doc, path, password);
    close(doc);
}

void make_vba_workbook(const std::string& path, const std::vector<SheetSpec>& sheets,
                       const std::vector<MacroModule>& modules) {
    const auto doc = new_workbook(sheets);
    // The engine writes a VBA project when its Basic is in VBA mode, from
    // the library named after the project, with each module's kind.
    const auto libs = Reference<document::XEmbeddedScripts>(doc, UNO_QUERY_THROW)->getBasicLibraries();
    const Reference<script::XLibraryContainer> container(libs, UNO_QUERY_THROW);
    const Reference<script::vba::XVBACompatibility> vba(libs, UNO_QUERY_THROW);
    const OUString project("VBAProject");
    vba->setVBACompatibilityMode(true);
    vba->setProjectName(project);
    // Creating a library under a name that is already taken throws, hence the test.
    if (!container->hasByName(project)) container->createLibrary(project);
    Reference<container::XNameContainer> mods;
    // When the value holds no name container, mods stays empty and the query on the next line
    // throws.
    container->getByName(project) >>= mods;
    const Reference<script::vba::XVBAModuleInfo> info(mods, UNO_QUERY_THROW);
    for (const auto& m : modules) {
        // The module's kind goes in before its source, so that it is known when the insertion
        // creates the module. NORMAL is a standard module, as opposed to a class or document
        // module.
        info->insertModuleInfo(to_ou(m.name), script::ModuleInfo(nullptr, script::ModuleType::NORMAL));
        mods->insertByName(to_ou(m.name), Any(to_ou(m.source)));
    }
    store(doc, path);
    close(doc);
}

// Several modules may share a library, so a library is created and loaded only when needed. Two
// modules of one name in the same library make insertByName throw.
void make_macro_book(const std::string& path, const std::vector<MacroModule>& modules) {
    const auto doc = load("private:factory/scalc", false);
    const auto libs = Reference<document::XEmbeddedScripts>(doc, UNO_QUERY_THROW)->getBasicLibraries();
    const Reference<script::XLibraryContainer> container(libs, UNO_QUERY_THROW);
    for (const auto& m : modules) {
        const OUString lib = to_ou(m.library);
        if (!container->hasByName(lib)) container->createLibrary(lib);
        // An existing library need not be loaded, and modules can be inserted only into a loaded
        // one.
        if (!container->isLibraryLoaded(lib)) container->loadLibrary(lib);
        Reference<container::XNameContainer> mods;
        container->getByName(lib) >>= mods;
        mods->insertByName(to_ou(m.name), Any(to_ou(m.source)));
    }
    store(doc, path);
    close(doc);
}

namespace {
// Documents opened by hold_open() and not yet closed; the references here are what release_held()
// works from.
std::vector<Reference<lang::XComponent>> held;
}

// The user name must be committed to the engine's settings before the load, because the lock file
// is written while loading and takes the name from there. The name stays set for later loads in
// this engine.
void hold_open(const std::string& path, const std::string& user) {
    const auto provider = configuration::theDefaultProvider::get(engine().context());
    const Any nodepath(beans::NamedValue("nodepath", Any(OUString("/org.openoffice.UserProfile/Data"))));
    const Reference<container::XNameReplace> data(
        provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess",
                                              Sequence<Any>(&nodepath, 1)),
        UNO_QUERY_THROW);
    data->replaceByName("givenname", Any(to_ou(user)));
    // The family name is emptied so that the full name is just the given user.
    data->replaceByName("sn", Any(OUString()));
    Reference<util::XChangesBatch>(data, UNO_QUERY_THROW)->commitChanges();
    // Loaded for editing, since a read-only document takes no lock.
    held.push_back(load(path, false));
}

// Does nothing when no document is held, so it may be called more than once.
void release_held() {
    for (const auto& doc : held) close(doc);
    held.clear();
}

namespace {

std::string read_of_cell(const std::string& path, const std::string& sheet_name, const std::string& address,
                         bool formula) {
    // Checked first, so that a missing file gives a clear message without starting an engine.
    if (!fs::is_regular_file(path)) throw std::runtime_error("no workbook " + path);
    // Read-only, as nothing is changed and no lock on the file is wanted.
    const auto doc = load(path, true);
    std::string text;
    try {
        const auto all = Reference<sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW)->getSheets();
        if (!all->hasByName(to_ou(sheet_name))) throw std::runtime_error("no sheet " + sheet_name + " in " + path);
        const Reference<sheet::XSpreadsheet> sheet(all->getByName(to_ou(sheet_name)), UNO_QUERY_THROW);
        // For a cell with =B2*2 where B2 is 21, the formula is =B2*2 and the string is 42, in the
        // cell's number format.
        text = formula ? to_utf8(cell(sheet, address)->getFormula())
                       : to_utf8(Reference<text::XText>(cell(sheet, address), UNO_QUERY_THROW)->getString());
    } catch (...) {
        // The document is closed on failure too; otherwise it would stay open in the shared engine
        // after the test's exception.
        close(doc);
        throw;
    }
    close(doc);
    return text;
}

}  // namespace

std::string read_cell(const std::string& path, const std::string& sheet_name, const std::string& address) {
    return read_of_cell(path, sheet_name, address, false);
}

std::string read_formula(const std::string& path, const std::string& sheet_name, const std::string& address) {
    return read_of_cell(path, sheet_name, address, true);
}

// Goes by content alone and ignores the extension. A full match of the eight leading bytes is
// enough for xls; the other formats must be zip packages, told apart by their entries.
std::string workbook_format(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    char head[8] = {};
    f.read(head, sizeof head);
    // A file shorter than the buffer is no error here: from 4 to 7 bytes it can still pass as a
    // zip, but not as xls.
    if (f.gcount() < 4) return {};
    static const char ole[] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    if (f.gcount() == 8 && std::equal(head, head + 8, ole)) return "xls";
    if (head[0] != 'P' || head[1] != 'K') return {};
    if (zip_entry(path, "mimetype") == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
    // Both Excel packages have this entry, and the content type of the main part tells whether
    // macros are enabled.
    const std::string types = zip_entry(path, "[Content_Types].xml");
    if (types.find("sheet.macroEnabled.main+xml") != std::string::npos) return "xlsm";
    if (types.find("spreadsheetml.sheet.main+xml") != std::string::npos) return "xlsx";
    return {};
}

// A missing file and an empty entry both give an empty string, so callers cannot tell them apart.
std::string zip_entry(const std::string& path, const char* name) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) return {};
    std::string text;
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
        char buf[4096];
        // zip_fread gives 0 at the end and -1 on an error, and both end the loop. Appending by
        // length keeps zero bytes, which binary entries such as a VBA project contain.
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(z);
    return text;
}

std::vector<int> our_engine_pids() { return engine_pids(false); }
std::vector<int> child_engine_pids() { return engine_pids(true); }

}  // namespace orvalde::testing
