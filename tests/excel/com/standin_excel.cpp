// The stand-in's object model: the part of Excel's that the COM backend
// calls, with Excel's documented behaviour where the backend must avoid it.
#include "tests/excel/com/standin.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <set>

namespace standin {

namespace {

// The code Excel gives to most of its own errors (runtime error 1004).
constexpr HRESULT kExcelError = static_cast<HRESULT>(0x800A03EC);
// Application.Run of a macro that stopped on an unhandled VBA error.
constexpr HRESULT kVbaRuntimeError = static_cast<HRESULT>(0x800A9C68);
// MsoAutomationSecurity: 1 low (macros on), 2 by the user's settings (asks), 3 force-disable.
constexpr long kSecurityByUi = 2;
constexpr long kSecurityForceDisable = 3;
// XlCalculation.
constexpr long kCalculationAutomatic = -4105;
constexpr long kCalculationManual = -4135;
constexpr long kCalculationSemiautomatic = 2;
// The Internet zone of a file's Mark of the Web.
constexpr int kInternetZone = 3;

// A workbook as its text file describes it. load_book fills the fields from the file, and
// Workbooks::open then decides read_only, reserved_by and macros_enabled. It is shared by pointer,
// so an object a client still holds keeps it alive after Close.
struct Book {
    std::wstring full_name;
    std::wstring name;
    // Save writes these lines and not the parsed fields below, so an edit that must outlive a save
    // has to change both, as apply() does.
    std::vector<std::string> lines;  // the file's lines, as saved
    std::vector<std::wstring> sheets;
    std::map<std::wstring, Cells> cells;  // by sheet
    std::set<std::wstring> macros;
    // Its VBA project: the modules (name, vbext_ComponentType) and their code.
    std::vector<std::pair<std::wstring, long>> vba_modules;
    // By module name; vba_modules gives the order and the types.
    std::map<std::wstring, std::vector<std::wstring>> vba_code;
    // What a macro of this book does to the active workbook: writes a cell
    // ({macro, sheet, cell, value}) or, with an empty cell, deletes the sheet.
    std::vector<std::vector<std::wstring>> macro_edits;
    // The macro's name and the description of the error its run raises.
    std::vector<std::pair<std::wstring, std::wstring>> failing_macros;
    std::set<std::wstring> vba_error_macros;
    std::set<std::wstring> slow_macros;
    // Macros that set Application.DisplayAlerts (False) themselves.
    std::set<std::wstring> alert_macros;
    // Macros that show a window of their own for two seconds, waiting for
    // nothing (a progress window; Excel's window stays enabled).
    std::set<std::wstring> progress_macros;
    // Macros that show a message box and wait for its answer.
    std::vector<std::pair<std::wstring, std::wstring>> message_box_macros;
    bool corrupt = false;
    bool saved_manual = false;  // saved while Excel calculated manually
    bool from_internet = false;
    // When not empty, Save fails with this text before it touches the file.
    std::wstring save_failure;
    std::wstring password;
    std::wstring write_password;
    // When not empty, the file counts as open elsewhere, and this is the name WriteReservedBy then
    // answers.
    std::wstring in_use_by;
    std::wstring open_message_box;
    bool read_only_recommended = false;
    bool links = false;
    // As opened.
    bool read_only = false;
    // Stays empty unless the file was in use and was therefore opened read-only; a caller that
    // asked for ReadOnly itself gets "" here.
    std::wstring reserved_by;
    bool macros_enabled = false;
    // Zero-based position in `sheets`, set by Worksheet.Activate and Select.
    std::size_t active_sheet = 0;
};

// The state of the session, shared by the automation objects below. They keep little more than a
// pointer to a Book, so two objects for one workbook see the same changes.
struct Model {
    // In the order of opening. A Book that is no longer in this list counts as closed, even while
    // objects still point to it.
    std::vector<std::shared_ptr<Book>> books;
    // Null while no workbook is open.
    std::shared_ptr<Book> active;
    bool display_alerts = true;
    // Under automation Excel starts with macros of every opened file enabled.
    long automation_security = 1;
    bool enable_events = true;
    long calculation = kCalculationAutomatic;
    // Stays true after the last workbook is closed, so a later one does not set the calculation
    // mode again.
    bool any_opened = false;  // in this session
    HWND window = nullptr;
};
Model g_model;

// Where Excel would show a dialog and wait for the user for good. The
// stand-in records it and fails the call instead, so a test sees it.
[[noreturn]] void prompt(const std::wstring& dialog, const std::wstring& book) {
    journal(L"prompt", dialog + L" " + book);
    throw Raise{static_cast<HRESULT>(0x80040999), L"STAND-IN: Excel would wait here at a dialog (" + dialog + L")"};
}

// Used for the password to open and the one to write alike, so the caller cannot tell from the
// error which was wrong.
[[noreturn]] void wrong_password() {
    throw Raise{kExcelError,
                L"パスワードが正しくありません。CAPS LOCK キーがオフになっていること、"
                L"大文字と小文字が正しく使い分けられていることを確認してください。"};
}

// The zone of the file's Mark of the Web (its Zone.Identifier stream), 0 for none.
int zone_of(const std::wstring& path) {
    // The mark is an NTFS alternate data stream, reached by adding its name to the path. Without
    // it the open fails, the loop reads nothing and the answer is 0.
    std::ifstream in(std::filesystem::path(path + L":Zone.Identifier"), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ZoneId=", 0) == 0) return std::atoi(line.c_str() + 7);
    return 0;
}

// Reads one setting from each line, as a key, a space and the rest. A line with an unknown key has
// no effect but stays in `lines`, so a save keeps it.
std::shared_ptr<Book> load_book(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) throw Raise{kExcelError, L"'" + path + L"' が見つかりません。"};
    auto book = std::make_shared<Book>();
    book->full_name = path;
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // the name.
    book->name = path.substr(path.find_last_of(L"\\/") + 1);
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary, so the carriage return of a CRLF line end has to go, or keys
        // such as "links" would not match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        book->lines.push_back(line);
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        // A key alone on its line, such as "corrupt", has an empty rest.
        const std::wstring rest = space == std::string::npos ? L"" : widen(line.substr(space + 1));
        // The rest's words, the last taking what is left.
        auto words = [&](std::size_t count) {
            // Gives exactly `count` entries, with "" for missing ones, so the callers may index
            // them unchecked. words(3) of "Data B3 two words" gives "Data", "B3" and "two words".
            // A sheet name in such a line therefore must not contain a space.
            std::vector<std::wstring> out;
            std::wistringstream words_in(rest);
            for (std::size_t i = 0; i + 1 < count; ++i) {
                std::wstring word;
                words_in >> word;
                out.push_back(word);
            }
            std::wstring last;
            std::getline(words_in >> std::ws, last);
            out.push_back(last);
            return out;
        };
        if (key == "sheet")
            book->sheets.push_back(rest);
        else if (key == "cell") {  // cell <sheet> <address> <value>
            const auto w = words(3);
            put_cell(book->cells[w[0]], parse_address(w[1]), parse_cell(w[2]));
        } else if (key == "formula") {  // formula <sheet> <address> <value> <formula>
            const auto w = words(4);
            // The value is what the file states, as nothing is calculated here. The formula goes
            // in second because put_cell replaces the whole cell.
            put_cell(book->cells[w[0]], parse_address(w[1]), parse_cell(w[2])).formula = w[3];
        } else if (key == "format") {  // format <sheet> <address> date|currency
            const auto w = words(3);
            // try_emplace leaves an existing cell's value alone, and put_cell keeps the format of
            // a cell that is already there, so "format" may stand before or after "cell" for the
            // same address.
            const auto [cell, added] = book->cells[w[0]].try_emplace(parse_address(w[1]));
            // A new Cell is VT_BSTR by default and would read as an empty text instead of as
            // empty.
            if (added) cell->second.type = VT_EMPTY;
            cell->second.format = w[2] == L"date" ? NumberFormat::date : NumberFormat::currency;
        } else if (key == "macro-writes")  // macro-writes <macro> <sheet> <address> <value>
            book->macro_edits.push_back(words(4));
        else if (key == "macro-deletes-sheet")  // macro-deletes-sheet <macro> <sheet>
            book->macro_edits.push_back(words(2));
        else if (key == "macro")
            book->macros.insert(rest);
        else if (key == "vba-module") {  // vba-module <name> <type>
            const auto w = words(2);
            book->vba_modules.emplace_back(w[0], std::wcstol(w[1].c_str(), nullptr, 10));
        } else if (key == "vba-code") {  // vba-code <module> <line>
            const auto w = words(2);
            book->vba_code[w[0]].push_back(w[1]);
        } else if (key == "vba-error-macro")
            book->vba_error_macros.insert(rest);
        else if (key == "slow-macro")
            book->slow_macros.insert(rest);
        else if (key == "fail-save")
            book->save_failure = rest;
        else if (key == "password")
            book->password = rest;
        else if (key == "write-password")
            book->write_password = rest;
        else if (key == "in-use-by")
            book->in_use_by = rest;
        else if (key == "on-open-msgbox")
            book->open_message_box = rest;
        else if (key == "read-only-recommended")
            book->read_only_recommended = true;
        else if (key == "links")
            book->links = true;
        else if (key == "corrupt")
            book->corrupt = true;
        else if (key == "calculation")
            book->saved_manual = rest == L"manual";
        else if (key == "macro-sets-alerts")
            book->alert_macros.insert(rest);
        else if (key == "progress-macro")
            book->progress_macros.insert(rest);
        else if (key == "msgbox-macro") {
            // The first space parts the macro's name from its text. Without one, both substr calls
            // give the whole rest, so the name serves as the text too.
            const auto gap = rest.find(L' ');
            book->message_box_macros.emplace_back(rest.substr(0, gap), rest.substr(gap + 1));
        } else if (key == "fail-macro") {
            const auto gap = rest.find(L' ');
            book->failing_macros.emplace_back(rest.substr(0, gap), rest.substr(gap + 1));
        }
    }
    // At least one sheet must exist, as active_sheet starts at 0 and is used as an index.
    if (book->sheets.empty()) book->sheets.push_back(L"Sheet1");
    // Zones from 3 up count as the Internet; a file without a mark has zone 0 and does not.
    book->from_internet = zone_of(path) >= kInternetZone;
    return book;
}

// Decides whether opening the file would ask about macros. The vba-module, vba-code and
// macro-writes lines do not count by themselves.
bool has_code(const Book& book) {
    return !book.macros.empty() || !book.vba_error_macros.empty() || !book.slow_macros.empty() ||
           !book.failing_macros.empty() || !book.open_message_box.empty() || !book.alert_macros.empty() ||
           !book.message_box_macros.empty() || !book.progress_macros.empty();
}

// A sheet of one workbook, known by its zero-based position in the book's list and not by its
// name.
class Worksheet : public Object {
public:
    Worksheet(std::shared_ptr<Book> book, std::size_t index)
        : Object({L"Name", L"Activate", L"Select", L"UsedRange"}), book_(std::move(book)), index_(index) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>&, VARIANT*, VARIANT* result) override {
        if (name == L"Name") return set_text(result, book_->sheets[index_]);
        // The range takes a copy of the cells, so a macro's later edits show only in a newly
        // fetched UsedRange. For a sheet without cells operator[] adds an empty map, which reads
        // as A1 alone.
        if (name == L"UsedRange")
            return set_object(result, make_used_range(book_->cells[book_->sheets[index_]],
                                                      book_->name + L"/" + book_->sheets[index_]));
        // Name and UsedRange work for any open workbook, but Activate and Select need theirs to be
        // the active one, so Workbook.Activate has to come first.
        if (g_model.active != book_)
            throw Raise{kExcelError, L"Worksheet クラスの " + name + L" メソッドが失敗しました。"};
        journal(L"Worksheet." + name, book_->name + L"/" + book_->sheets[index_]);
        // A later macro run names this sheet in its "ran" line.
        book_->active_sheet = index_;
    }

private:
    std::shared_ptr<Book> book_;
    std::size_t index_;
};

class Worksheets : public Object {
public:
    explicit Worksheets(std::shared_ptr<Book> book) : Object({L"Count", L"Item"}), book_(std::move(book)) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT*, VARIANT* result) override {
        if (name == L"Count") return set_int(result, static_cast<long>(book_->sheets.size()));
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        VARIANT& key = *args[0];
        // A string is taken as a name only, so "2" looks for a sheet called 2; anything else is
        // converted to a number.
        if (key.vt == VT_BSTR) {
            const std::wstring wanted(key.bstrVal, SysStringLen(key.bstrVal));
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)  // any case, as Excel
                if (same_text_ignoring_case(book_->sheets[i], wanted))
                    return set_object(result, new Worksheet(book_, i));
        } else {
            VARIANT index;
            VariantInit(&index);
            // Positions count from 1 for the caller and from 0 in the list. The lower bound is
            // tested before the cast, which would turn a negative number into a huge one.
            if (SUCCEEDED(VariantChangeType(&index, &key, 0, VT_I4)) && index.lVal >= 1 &&
                static_cast<std::size_t>(index.lVal) <= book_->sheets.size())
                return set_object(result, new Worksheet(book_, static_cast<std::size_t>(index.lVal) - 1));
        }
        // Reached for an unknown name as well as for a position out of range.
        throw Raise{DISP_E_BADINDEX, L"インデックスが有効範囲にありません。"};
    }

private:
    std::shared_ptr<Book> book_;
};

// Excel's trust of access to the VBA project object model: off unless the
// user turned it on (Trust Center), a value in the user's registry.
bool vba_project_trusted() {
    // A missing value, or one that is no DWORD, makes RegGetValueW fail and so counts as not
    // trusted, like any number but 1.
    DWORD value = 0, size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Excel\\Security", L"AccessVBOM",
                        RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

// Holds its own copy of the module's lines.
class CodeModule : public Object {
public:
    explicit CodeModule(std::vector<std::wstring> lines)
        : Object({L"CountOfLines", L"Lines"}), lines_(std::move(lines)) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT*, VARIANT* result) override {
        if (name == L"CountOfLines") return set_int(result, static_cast<long>(lines_.size()));
        if (args.size() != 2) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        VARIANT first, count;
        VariantInit(&first);
        VariantInit(&count);
        // Lines(first, count) counts from 1 and must stay inside the module. With three lines,
        // Lines(2, 2) reaches 1 + 2 = 3 and passes, while Lines(3, 2) reaches 4 and is refused. A
        // count of 0 is allowed and gives "".
        if (FAILED(VariantChangeType(&first, args[0], 0, VT_I4)) ||
            FAILED(VariantChangeType(&count, args[1], 0, VT_I4)) || first.lVal < 1 || count.lVal < 0 ||
            static_cast<std::size_t>(first.lVal - 1 + count.lVal) > lines_.size())
            throw Raise{DISP_E_BADINDEX, L"インデックスが有効範囲にありません。"};
        std::wstring text;
        for (long i = first.lVal - 1; i < first.lVal - 1 + count.lVal; ++i)
            text += (text.empty() ? L"" : L"\r\n") + lines_[static_cast<std::size_t>(i)];
        set_text(result, text);
    }

private:
    std::vector<std::wstring> lines_;
};

class VBComponent : public Object {
public:
    VBComponent(std::shared_ptr<Book> book, std::size_t index)
        : Object({L"Name", L"Type", L"CodeModule"}), book_(std::move(book)), index_(index) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>&, VARIANT*, VARIANT* result) override {
        const auto& [module, type] = book_->vba_modules[index_];
        if (name == L"Name") return set_text(result, module);
        if (name == L"Type") return set_int(result, type);
        // A module without vba-code lines gets an empty list from operator[], so CountOfLines is
        // 0.
        set_object(result, new CodeModule(book_->vba_code[module]));
    }

private:
    std::shared_ptr<Book> book_;
    std::size_t index_;
};

class VBComponents : public Object {
public:
    explicit VBComponents(std::shared_ptr<Book> book) : Object({L"Count", L"Item"}), book_(std::move(book)) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT*, VARIANT* result) override {
        if (name == L"Count") return set_int(result, static_cast<long>(book_->vba_modules.size()));
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        VARIANT index;
        VariantInit(&index);
        // Unlike Worksheets.Item this takes positions only: a module's name does not convert to a
        // number and is refused as a bad index.
        if (FAILED(VariantChangeType(&index, args[0], 0, VT_I4)) || index.lVal < 1 ||
            static_cast<std::size_t>(index.lVal) > book_->vba_modules.size())
            throw Raise{DISP_E_BADINDEX, L"インデックスが有効範囲にありません。"};
        set_object(result, new VBComponent(book_, static_cast<std::size_t>(index.lVal) - 1));
    }

private:
    std::shared_ptr<Book> book_;
};

class VBProject : public Object {
public:
    explicit VBProject(std::shared_ptr<Book> book) : Object({L"VBComponents"}), book_(std::move(book)) {}

protected:
    // The name is not looked at, since VBComponents is the one member in the list.
    void member(const std::wstring&, std::vector<VARIANT*>&, VARIANT*, VARIANT* result) override {
        set_object(result, new VBComponents(book_));
    }

private:
    std::shared_ptr<Book> book_;
};

// A client's handle on a Book. A new one is made for each request, so what must last belongs in
// the Book or in g_model and not here.
class Workbook : public Object {
public:
    explicit Workbook(std::shared_ptr<Book> book)
        : Object({L"Name", L"FullName", L"Worksheets", L"Activate", L"Save", L"Close", L"CheckCompatibility",
                  L"ReadOnly", L"WriteReservedBy", L"VBProject"}),
          book_(std::move(book)) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT* put, VARIANT* result) override {
        auto& books = g_model.books;
        // Checked before any member: after Close the object still has its Book, but using it must
        // fail, even for Name.
        const bool open = std::find(books.begin(), books.end(), book_) != books.end();
        if (!open) throw Raise{static_cast<HRESULT>(0x800A01A8), L"オブジェクトが必要です。"};
        if (name == L"Name") return set_text(result, book_->name);
        if (name == L"Worksheets") return set_object(result, new Worksheets(book_));
        if (name == L"ReadOnly") return set_bool(result, book_->read_only);
        if (name == L"WriteReservedBy") return set_text(result, book_->reserved_by);
        if (name == L"VBProject") {
            // Journalled before the trust check, so a refused attempt is on record too.
            journal(L"Workbook.VBProject", book_->name);
            if (!vba_project_trusted())
                throw Raise{kExcelError,
                            L"プログラミングによる Visual Basic プロジェクトへのアクセスは信頼性に欠けます。"};
            return set_object(result, new VBProject(book_));
        }
        if (name == L"CheckCompatibility") {
            // The value put is only recorded, not kept; the answer is False in either case.
            if (put) journal(L"Workbook.CheckCompatibility", book_->name + (bool_arg(*put) ? L"=True" : L"=False"));
            return set_bool(result, false);
        }
        // FullName, Activate, Save and Close get this far. They are journalled before they are
        // carried out, so a Save that fails still leaves its entry.
        journal(L"Workbook." + name, book_->name);
        if (name == L"FullName") return set_text(result, book_->full_name);
        if (name == L"Activate") {
            g_model.active = book_;
        } else if (name == L"Save") {
            // Excel offers "Save As" for a workbook it opened read-only.
            if (book_->read_only) prompt(L"save-as", book_->name);
            // Raised before anything is written, so the file keeps its old content.
            if (!book_->save_failure.empty()) throw Raise{kExcelError, book_->save_failure};
            // The file keeps the mode Excel calculates in when it is saved.
            std::erase(book_->lines, "calculation manual");
            // The old line was erased just above, so repeated saves do not pile up copies. In the
            // other two modes none is added, and load_book then takes the book as automatic.
            if (g_model.calculation == kCalculationManual) book_->lines.push_back("calculation manual");
            // As Excel saves: into a new file beside the workbook, which then
            // replaces it (other names of the old file keep the old content).
            const std::filesystem::path target(book_->full_name);
            // In the workbook's own folder, because MoveFileExW does not move a file to another
            // volume without MOVEFILE_COPY_ALLOWED. The process id keeps two running instances
            // from sharing one temporary file.
            const std::filesystem::path temporary =
                target.parent_path() / (L"~standin" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
            bool written = false;
            {
                // The braces around this end the stream, and so close the file, before it is
                // moved: Windows would not rename it while it is open here.
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                for (const auto& line : book_->lines) out << line << '\n';
                written = static_cast<bool>(out);
            }
            // If the write failed, the move is not tried. Either way the temporary file is deleted
            // and the old workbook stays in place.
            if (!written || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                DeleteFileW(temporary.c_str());
                throw Raise{kExcelError, L"'" + book_->name + L"' を保存できません。"};
            }
        } else if (name == L"Close") {
            // Close without SaveChanges would ask. prompt() does not return, so args[0] exists on
            // the next line.
            if (args.empty()) prompt(L"save-changes", book_->name);
            // Only SaveChanges=False is accepted; changes since the last Save are dropped with the
            // Book.
            if (bool_arg(*args[0])) throw Raise{kExcelError, L"保存せずに閉じるよう指定されていません。"};
            books.erase(std::find(books.begin(), books.end(), book_));
            // The most recently opened of the remaining workbooks becomes active, or none.
            if (g_model.active == book_) g_model.active = books.empty() ? nullptr : books.back();
        }
    }

private:
    std::shared_ptr<Book> book_;
};

// Workbooks.Open(Filename, UpdateLinks, ReadOnly, Format, Password,
// WriteResPassword, IgnoreReadOnlyRecommended, Origin, Delimiter, Editable,
// Notify, Converter, AddToMru, Local, CorruptLoad)
const wchar_t* const kOpenArguments[] = {L"Filename",
                                         L"UpdateLinks",
                                         L"ReadOnly",
                                         L"Format",
                                         L"Password",
                                         L"WriteResPassword",
                                         L"IgnoreReadOnlyRecommended",
                                         L"Origin",
                                         L"Delimiter",
                                         L"Editable",
                                         L"Notify",
                                         L"Converter",
                                         L"AddToMru",
                                         L"Local",
                                         L"CorruptLoad"};

class Workbooks : public Object {
public:
    Workbooks() : Object({L"Open", L"Count", L"Item"}) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT*, VARIANT* result) override {
        auto& books = g_model.books;
        if (name == L"Count") return set_int(result, static_cast<long>(books.size()));
        // Both members left, Item and Open, need their first argument.
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        if (name == L"Item") {
            journal(L"Workbooks.Item");
            VARIANT index;
            VariantInit(&index);
            if (FAILED(VariantChangeType(&index, args[0], 0, VT_I4)) || index.lVal < 1 ||
                static_cast<std::size_t>(index.lVal) > books.size())
                throw Raise{DISP_E_BADINDEX, L"インデックスが有効範囲にありません。"};
            // Item hands out a new object for the same Book and does not activate it.
            return set_object(result, new Workbook(books[static_cast<std::size_t>(index.lVal) - 1]));
        }
        set_object(result, new Workbook(open(args)));
    }

private:
    // Goes through the checks in a fixed order, and the first that fails or would ask ends the
    // call by throwing. The book joins g_model only after the checks on the file, so an earlier
    // failure leaves the session unchanged.
    static std::shared_ptr<Book> open(std::vector<VARIANT*>& args) {
        // An argument counts as left out when it is past the end, empty, or the VT_ERROR with
        // DISP_E_PARAMNOTFOUND by which COM marks a skipped optional parameter.
        auto given = [&](std::size_t i) {
            return i < args.size() && args[i]->vt != VT_EMPTY &&
                   !(args[i]->vt == VT_ERROR && args[i]->scode == DISP_E_PARAMNOTFOUND);
        };
        // `text` and `flag` give "" and false for an argument left out. Where leaving it out
        // differs from passing that value, the code below asks `given` first.
        auto text = [&](std::size_t i) { return given(i) ? text_arg(*args[i]) : std::wstring(); };
        auto flag = [&](std::size_t i) { return given(i) && bool_arg(*args[i]); };

        const std::wstring path = text(0);
        std::wstring record = path;
        for (std::size_t i = 1; i < args.size() && i < std::size(kOpenArguments); ++i) {
            if (!given(i)) continue;
            std::wstring value = args[i]->vt == VT_BOOL ? (flag(i) ? L"True" : L"False") : text(i);
            // Positions 4 and 5 are the two passwords. The journal tells only whether one was
            // empty or not, so their text never gets into it.
            if (i == 4 || i == 5) value = value.empty() ? L"(empty)" : L"(given)";
            record += L" " + std::wstring(kOpenArguments[i]) + L"=" + value;
        }
        // Written before the file is touched, so a failed open is on record with its arguments.
        journal(L"Workbooks.Open", record);

        const std::wstring file_name = path.substr(path.find_last_of(L"\\/") + 1);
        // Names starting with "~$" are the small owner files Excel puts beside an open workbook;
        // they are no workbooks and are refused before loading.
        if (file_name.rfind(L"~$", 0) == 0)
            throw Raise{kExcelError, L"ファイル形式またはファイル拡張子が正しくないため、'" + file_name +
                                         L"' を開くことができません。"};
        auto book = load_book(path);
        // Names are compared without their folders, so a Book1.xlsx from another folder clashes
        // with an open one.
        for (const auto& open_book : g_model.books)
            if (same_text_ignoring_case(open_book->name, book->name))
                throw Raise{kExcelError, L"'" + book->name + L"' と同じ名前のブックが既に開いています。"};
        // Without CorruptLoad Excel loads normally and, from the object model,
        // attempts no repair; with alerts on it says the file is damaged and waits.
        if (book->corrupt) {
            // Position 14 is CorruptLoad, where 0 means a normal load. With another value and
            // alerts off, the damaged book goes on to open like a sound one.
            if (given(14) && text(14) != L"0") {
                if (g_model.display_alerts) prompt(L"repairs-made", book->name);
            } else {
                if (g_model.display_alerts) prompt(L"repair", book->name);
                throw Raise{kExcelError, L"'" + book->name + L"' は破損しているため、開くことができません。"};
            }
        }
        // In the order Excel goes through them.
        bool read_only = flag(2);
        // An empty password passed on purpose counts as given: it ends in the wrong-password error
        // and not in the dialog, so a caller can avoid the wait without knowing whether a password
        // is set.
        if (!book->password.empty()) {
            if (!given(4)) prompt(L"password", book->name);
            if (text(4) != book->password) wrong_password();
        }
        // Opening read-only needs no password to write, so this one is skipped then.
        if (!book->write_password.empty() && !read_only) {
            if (!given(5)) prompt(L"write-password", book->name);
            if (text(5) != book->write_password) wrong_password();
        }
        // Asks unless the caller wants read-only anyway or passes IgnoreReadOnlyRecommended.
        if (book->read_only_recommended && !read_only && !flag(6)) prompt(L"read-only-recommended", book->name);
        if (!book->in_use_by.empty() && !read_only) {
            // "File in use": Notify=False opens it read-only without asking.
            if (!given(10) || flag(10)) prompt(L"file-in-use", book->name);
            read_only = true;
            book->reserved_by = book->in_use_by;
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // The read-only attribute changes the mode without a dialog; a later Save then ends in the
        // save-as prompt.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) read_only = true;
        // Any value for UpdateLinks avoids the question, whatever it says.
        if (book->links && !given(1)) prompt(L"update-links", book->name);
        // Only level 2 asks; levels 1 and 3 decide silently, and macros_enabled then holds the
        // outcome.
        if (has_code(*book) && g_model.automation_security == kSecurityByUi) prompt(L"enable-macros", book->name);
        // Office blocks the macros of a file from the Internet, whatever the
        // security setting.
        book->macros_enabled = g_model.automation_security < kSecurityByUi && !book->from_internet;
        book->read_only = read_only;
        // The first workbook of a session sets how Excel calculates.
        if (!g_model.any_opened) g_model.calculation = book->saved_manual ? kCalculationManual : kCalculationAutomatic;
        g_model.any_opened = true;

        // Done before Workbook_Open runs: if its message box makes this call fail, the workbook is
        // nevertheless open and active.
        g_model.books.push_back(book);
        g_model.active = book;
        // Workbook_Open runs with its macros enabled and events on.
        if (book->macros_enabled && g_model.enable_events && !book->open_message_box.empty())
            prompt(L"msgbox " + book->open_message_box, book->name);
        return book;
    }
};

// A macro's edit of the workbook it runs on, kept in the file it saves.
void apply(const std::vector<std::wstring>& edit, Book& target) {
    // edit[0] is the macro, already matched by run(). Two entries delete the sheet, and four write
    // edit[3] into the cell edit[2].
    const std::wstring& sheet = edit[1];
    if (edit.size() == 2) {
        const auto at = std::find(target.sheets.begin(), target.sheets.end(), sheet);
        if (at == target.sheets.end()) throw Raise{kExcelError, L"インデックスが有効範囲にありません。"};
        target.sheets.erase(at);
        target.cells.erase(sheet);
        // The old position might now lie past the end or mean another sheet.
        target.active_sheet = 0;
        std::erase(target.lines, "sheet " + narrow(sheet));
        return;
    }
    put_cell(target.cells[sheet], parse_address(edit[2]), parse_cell(edit[3]));
    // Appended at the end, so that on the next load it wins over an earlier "cell" line for the
    // same address, as put_cell replaces the content.
    target.lines.push_back("cell " + narrow(sheet) + " " + narrow(edit[2]) + " " + narrow(edit[3]));
}

// A visible window owned by Excel's, which stays enabled, for two seconds.
void show_progress_window() {
    journal(L"progress-window");
    const HWND window = CreateWindowExW(0, L"STATIC", L"進行状況", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 200, 80,
                                        g_model.window, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The macro, and with it the caller's Run, takes the full two seconds, even if the window
    // could not be created.
    const ULONGLONG until = GetTickCount64() + 2000;
    while (GetTickCount64() < until) {
        // Dispatches the messages of any window of this thread, so the windows keep responding
        // while the macro runs.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        // Keeps the loop from using a whole processor while it waits.
        Sleep(20);
    }
    if (window) DestroyWindow(window);
}

// "'<book>'!<macro>" with the apostrophes of the book name doubled.
bool parse_reference(const std::wstring& reference, std::wstring& book, std::wstring& macro) {
    // The quoted form is required; a plain "Book1.xlsm!Go" is refused. 'It''s.xlsm'!Go gives the
    // book It's.xlsm and the macro Go.
    if (reference.empty() || reference[0] != L'\'') return false;
    std::size_t i = 1;
    book.clear();
    while (i < reference.size()) {
        if (reference[i] == L'\'') {
            // Two apostrophes stand for one in the name; a single one ends it.
            if (i + 1 < reference.size() && reference[i + 1] == L'\'') {
                book += L'\'';
                i += 2;
                continue;
            }
            break;
        }
        book += reference[i++];
    }
    // The loop also stops at the end of the text, so the length is tested before the apostrophe
    // and the "!" are read. On false, `book` may hold part of a name and must not be used.
    if (i + 1 >= reference.size() || reference[i] != L'\'' || reference[i + 1] != L'!') return false;
    macro = reference.substr(i + 2);
    return !macro.empty();
}

// Has no state of its own: its properties live in g_model and g_visible, so two Application
// objects show the same values.
class Application : public Object {
public:
    Application()
        : Object({L"Visible", L"DisplayAlerts", L"Hwnd", L"Workbooks", L"Run", L"Quit", L"ActiveWorkbook", L"Name",
                  L"AutomationSecurity", L"EnableEvents", L"Calculation"}) {}

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT* put, VARIANT* result) override {
        if (name == L"Name") return set_text(result, L"Microsoft Excel");
        // A window handle has 32 significant bits even in a 64-bit process, so the narrowing to
        // long loses nothing.
        if (name == L"Hwnd") return set_int(result, static_cast<long>(reinterpret_cast<LONG_PTR>(g_model.window)));
        if (name == L"Workbooks") return set_object(result, new Workbooks());
        if (name == L"ActiveWorkbook") {
            if (!g_model.active)
                throw Raise{static_cast<HRESULT>(0x800A005B), L"オブジェクト変数が設定されていません。"};
            return set_object(result, new Workbook(g_model.active));
        }
        if (name == L"Visible" || name == L"DisplayAlerts" || name == L"EnableEvents") {
            // One reference serves both directions: a put stores and journals the value, and the
            // answer is then the value now in force.
            bool& value = name == L"Visible"         ? g_visible
                          : name == L"DisplayAlerts" ? g_model.display_alerts
                                                     : g_model.enable_events;
            if (put) {
                value = bool_arg(*put);
                journal(L"Application." + name, value ? L"True" : L"False");
            }
            return set_bool(result, value);
        }
        if (name == L"AutomationSecurity") {
            if (put) {
                VARIANT level;
                VariantInit(&level);
                if (FAILED(VariantChangeType(&level, put, 0, VT_I4)) || level.lVal < 1 || level.lVal > 3)
                    throw Raise{kExcelError, L"AutomationSecurity の値が正しくありません。"};
                // Takes effect for workbooks opened from now on; one already open keeps the
                // macros_enabled it got when it was opened.
                g_model.automation_security = level.lVal;
                journal(L"Application.AutomationSecurity", std::to_wstring(level.lVal));
            }
            return set_int(result, g_model.automation_security);
        }
        if (name == L"Calculation") {
            if (put) {
                VARIANT mode;
                VariantInit(&mode);
                if (FAILED(VariantChangeType(&mode, put, 0, VT_I4)) ||
                    (mode.lVal != kCalculationAutomatic && mode.lVal != kCalculationManual &&
                     mode.lVal != kCalculationSemiautomatic))
                    throw Raise{kExcelError, L"Calculation の値が正しくありません。"};
                // Excel refuses it while no workbook is open.
                if (g_model.books.empty())
                    throw Raise{kExcelError, L"Application クラスの Calculation プロパティを設定できません。"};
                // Stays in force when further workbooks are opened, and Save writes it into the
                // file when it is manual.
                g_model.calculation = mode.lVal;
                journal(L"Application.Calculation", std::to_wstring(mode.lVal));
            }
            return set_int(result, g_model.calculation);
        }
        if (name == L"Quit") {
            journal(L"Application.Quit");
            // Only hides the instance; the process ends once the clients have also released their
            // objects. The workbooks are not closed here.
            g_visible = false;
            return;
        }
        // Run is the only member left.
        run(args, result);
    }

private:
    static void run(std::vector<VARIANT*>& args, VARIANT* result) {
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        const std::wstring reference = text_arg(*args[0]);
        journal(L"Application.Run", reference);
        std::wstring book_name, macro;
        const auto& books = g_model.books;
        // Built once because four checks below throw it: a malformed reference, an unknown
        // workbook, disabled macros and an unknown macro give the caller the same error.
        const auto refused = Raise{kExcelError, L"マクロ '" + reference +
                                                    L"' を実行できません。このブックでマクロが使用できないか、"
                                                    L"またはすべてのマクロが無効になっている可能性があります。"};
        if (!parse_reference(reference, book_name, macro)) throw refused;
        const auto book = std::find_if(books.begin(), books.end(), [&](const auto& b) { return b->name == book_name; });
        if (book == books.end() || !(*book)->macros_enabled) throw refused;
        // As Excel: a macro may be named by its module, "Module1.Count".
        if (const std::size_t dot = macro.find(L'.'); dot != std::wstring::npos) {
            const auto& modules = (*book)->vba_modules;
            const std::wstring module = macro.substr(0, dot);
            // The prefix goes only when it names a module of this workbook; otherwise the dotted
            // name is looked up whole. With a module Module1, "Module1.Count" runs Count.
            if (std::any_of(modules.begin(), modules.end(), [&](const auto& m) { return m.first == module; }))
                macro = macro.substr(dot + 1);
        }
        for (const auto& [failing, description] : (*book)->failing_macros)
            if (failing == macro) throw Raise{kExcelError, description};
        // Raised with an empty description, so the caller has just the code to go by.
        if ((*book)->vba_error_macros.count(macro)) throw Raise{kVbaRuntimeError, L""};
        const auto asks = std::find_if((*book)->message_box_macros.begin(), (*book)->message_box_macros.end(),
                                       [&](const auto& m) { return m.first == macro; });
        if ((*book)->slow_macros.count(macro)) {
            // Two minutes, long enough for a caller to give up waiting first.
            Sleep(120000);
        } else if (asks != (*book)->message_box_macros.end()) {
            // As VBA's MsgBox: owned by Excel's window, which it disables
            // until it is answered.
            journal(L"msgbox", asks->second);
            MessageBoxW(g_model.window, asks->second.c_str(), L"Microsoft Excel", MB_OK);
        } else if ((*book)->progress_macros.count(macro)) {
            show_progress_window();
        } else if ((*book)->alert_macros.count(macro)) {
            // Excel turns alerts on again when the code that turned them off
            // ends (unless it runs in another process).
            g_model.display_alerts = true;
        } else if (!(*book)->macros.count(macro)) {
            // The plain list is asked last, so a macro named in a slow-macro or msgbox-macro line
            // needs no "macro" line as well.
            throw refused;
        }
        // A macro works on the active workbook, which need not be the one that contains it.
        if (!g_model.active) throw Raise{kExcelError, L"アクティブなブックがありません。"};
        auto& target = *g_model.active;
        // The edits come from the macro's own workbook and are applied to the target in the order
        // of its file.
        for (const auto& edit : (*book)->macro_edits)
            if (edit[0] == macro) apply(edit, target);
        // Leaves a trace such as "ran Tools.xlsm!Count on Data.xlsx/Sheet1". It reaches the disk
        // only when the target is saved, and load_book gives the key no meaning.
        target.lines.push_back("ran " + narrow(book_name + L"!" + macro) + " on " + narrow(target.name) + "/" +
                               narrow(target.sheets[target.active_sheet]));
        set_bool(result, true);
    }
};

}  // namespace

Object* make_application() { return new Application(); }

// This window also owns the message boxes and progress windows of macros; until it is set, Hwnd
// answers 0.
void set_main_window(HWND window) { g_model.window = window; }

}  // namespace standin
