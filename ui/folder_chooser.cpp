/*
 * Asks the user for a folder through Qt's dialog, unless an answer was stored beforehand, which
 * then replaces the dialog for one call.
 */
#include "ui/folder_chooser.hpp"

#include <QDir>
#include <QFileDialog>

#include <utility>

namespace orvalde::ui {

namespace {

using Answer = std::function<std::optional<std::string>(const std::string&)>;

Answer& next_answer() {
    static Answer answer;
    return answer;
}

}  // namespace

std::optional<std::string> choose_folder(QWidget* parent, const std::string& start) {
    // The exchange empties the slot before the answer runs, so it serves once and may itself store
    // the next one.
    if (const Answer answer = std::exchange(next_answer(), nullptr)) return answer(start);
    const QString chosen = QFileDialog::getExistingDirectory(parent, QStringLiteral("フォルダーを開く"),
                                                             QString::fromStdString(start), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen).toStdString();
}

void answer_next_folder_choice(Answer answer) { next_answer() = std::move(answer); }

}  // namespace orvalde::ui
