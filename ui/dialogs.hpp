// The dialogs of the menu ツール, as new windows owned by `owner`; they close
// with it. Each is built by one procedure; its actions are lambdas that reach
// its widgets.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

class QWidget;

namespace orvalde::settings {
struct OptionDescriptor;
}

namespace orvalde::ui {

// 参照設定: the macro-book reference; `changed` is called once 適用 or
// デフォルトに戻す has stored it.
QWidget* tool1(QWidget* owner, const std::function<void()>& changed = {});

// 適用設定: the workbooks of the run list, chosen from the working folder.
// OK replaces `Apply_files`, the program's run list, with the selected ones.
QWidget* tool2(QWidget* owner, std::vector<std::string>& Apply_files);

// オプション: every option of the options file (settings/options.hpp), as
// its descriptor says, in the order of `options`. OK stores them for the
// next runs, then calls `saved`; throws when the stored ones cannot be read.
QWidget* options_dialog(QWidget* owner, std::span<const settings::OptionDescriptor* const> options,
                        const std::function<void()>& saved = {});
// The options dialog with the run's options.
QWidget* tool3(QWidget* owner, const std::function<void()>& saved = {});

// 元に戻す: after asking, puts back the originals of the last run's workbooks
// and shows what was done.
void undo_last_run(QWidget* owner);

}  // namespace orvalde::ui
