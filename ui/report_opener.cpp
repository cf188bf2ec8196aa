#include "ui/report_opener.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace orvalde::ui {

namespace {

// The spreadsheet program and its arguments for `path`, or an empty program.
std::pair<QString, QStringList> spreadsheet_program(const QString& path) {
#ifdef _WIN32
    // Excel's own entry, as the shell finds it by name.
    const QSettings app_path(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe"),
        QSettings::NativeFormat);
    QString excel = app_path.value(QStringLiteral("Default")).toString();
    if (excel.isEmpty()) excel = QStandardPaths::findExecutable(QStringLiteral("excel"));
    if (excel.isEmpty()) return {};
    return {excel, {path}};
#else
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) return {};
    // An installation without a user interface (the engine alone, as the
    // program needs it) starts, fails and opens no window.
    const QDir program = QFileInfo(QFileInfo(soffice).canonicalFilePath()).dir();
    if (program.entryList({QStringLiteral("libvclplug_*")}, QDir::Files).isEmpty()) return {};
    // Read-only: the report is to be looked at.
    return {soffice, {QStringLiteral("--view"), path}};
#endif
}

}  // namespace

bool open_with_spreadsheet_program(const QString& path) {
    const auto [program, arguments] = spreadsheet_program(path);
    if (program.isEmpty()) return false;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The user's own settings and profile: nothing of the program's engine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"URE_BOOTSTRAP", "UNO_PATH", "UNO_SERVICES", "UNO_TYPES"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool open_report(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) || open_with_spreadsheet_program(path);
}

}  // namespace orvalde::ui
