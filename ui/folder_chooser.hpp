// The folder chooser of ツール → フォルダーを開く…, and the seam through
// which tests answer it.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace orvalde::ui {

// A folder chosen by the user, starting in `start` (UTF-8); none when the
// chooser was cancelled.
std::optional<std::string> choose_folder(QWidget* parent, const std::string& start);

// For tests: the next chooser is answered by `answer` (what it gives back is
// the choice) instead of being shown. Once only; nullptr takes it back.
void answer_next_folder_choice(std::function<std::optional<std::string>(const std::string& start)> answer);

}  // namespace orvalde::ui
