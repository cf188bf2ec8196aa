#include "ui/main_window.hpp"

#include "settings/settings.hpp"
#include "ui/dialogs.hpp"
#include "ui/run_driver.hpp"
#include "ui/startup.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace orvalde::ui {

namespace {

// Closing the main window ends the program as ツール → 終了 does, also while
// other windows (the progress window, a dialog) are open: a run going on is
// aborted as by the second 中止 and waited for, and the engines end.
class EndsProgramOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) Exit();
        return QObject::eventFilter(watched, event);
    }
};

constexpr int area_width = 230;
constexpr int area_height = 250;

QLabel* place_label(QWidget* area, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), area);
    label->adjustSize();
    label->move(x, y);
    return label;
}

QLineEdit* place_name_field(QWidget* area, const char* object_name, const std::string& text, int x, int y) {
    auto* field = new QLineEdit(QString::fromStdString(text), area);
    field->setObjectName(QString::fromLatin1(object_name));
    field->resize(field->sizeHint());
    field->move(x, y);
    return field;
}

}  // namespace

std::unique_ptr<QMainWindow> make_main_window(Session& session,
                                              const std::optional<std::vector<std::string>>& sheet_names) {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Orvalde"));
    // Positions count from the top left of the area under the menu bar.
    auto* area = new QWidget;
    window->setCentralWidget(area);

    const MacroNames names = settings::load_macro_names();

    place_label(area, "マクロ1：", 5, 10);
    QLineEdit* EditBox1 = place_name_field(area, "EditBox1", names[0], 70, 10);
    place_label(area, "マクロ2：", 5, 40);
    QLineEdit* EditBox2 = place_name_field(area, "EditBox2", names[1], 70, 40);
    place_label(area, "マクロ3：", 5, 70);
    QLineEdit* EditBox3 = place_name_field(area, "EditBox3", names[2], 70, 70);

    QLabel* divider = place_label(area, "******************************************", 5, 100);
    // The line of asterisks is decoration; where the font's asterisks are too
    // wide for the window, draw them a little smaller rather than cut them.
    for (QFont font = divider->font(); divider->width() > area_width - 5 && font.pixelSize() != 8;) {
        font.setPixelSize(QFontInfo(font).pixelSize() - 1);
        divider->setFont(font);
        divider->adjustSize();
    }

    place_label(area, "シート：", 5, 130);
    auto* EditBox4 = new QComboBox(area);
    EditBox4->setObjectName(QStringLiteral("EditBox4"));
    EditBox4->setEditable(false);
    EditBox4->resize(width_for_chars(EditBox4, 17), EditBox4->sizeHint().height());
    EditBox4->move(70, 130);

    // The run goes on a thread of its own: the window stays responsive, and
    // the controls that would change the run stay disabled until it ends.
    auto main = [self = window.get(), EditBox1, EditBox2, EditBox3, EditBox4] {
        const MacroNames typed{EditBox1->text().toStdString(), EditBox2->text().toStdString(),
                               EditBox3->text().toStdString()};
        run_driver(self)->start(typed, EditBox4->currentText().toStdString());
    };
    QPushButton* run_button = make_press_button(QStringLiteral("実行"), area, [main] { guarded(main); });
    run_button->resize(width_for_chars(run_button, 26), run_button->sizeHint().height());
    run_button->move(30, 180);
    run_button->setObjectName(QStringLiteral("run_button"));
    if (sheet_names) {
        fill_sheet_chooser(window.get(), *sheet_names);
    } else {
        EditBox4->setEnabled(false);
        run_button->setEnabled(false);
    }

    QMainWindow* owner = window.get();
    QMenu* tools_menu = window->menuBar()->addMenu(QStringLiteral("ツール"));
    tools_menu->setTearOffEnabled(false);
    QAction* tool1_entry = tools_menu->addAction(QStringLiteral("参照設定"));
    QObject::connect(tool1_entry, &QAction::triggered, owner, [owner] { guarded([owner] { tool1(owner); }); });
    QAction* tool2_entry = tools_menu->addAction(QStringLiteral("適用設定"));
    QObject::connect(tool2_entry, &QAction::triggered, owner,
                     [owner, &session] { guarded([owner, &session] { tool2(owner, session); }); });
    QAction* tool3_entry = tools_menu->addAction(QStringLiteral("オプション"));
    QObject::connect(tool3_entry, &QAction::triggered, owner, [owner, &session] {
        guarded([owner, &session] {
            // The number of engines may have changed: as many spares as it
            // asks, unless a run or the start-up's probe goes on.
            tool3(owner, [&session] {
                if (session.spare) prepare_spare(session);
            });
        });
    });
    QAction* undo_entry = tools_menu->addAction(QStringLiteral("元に戻す"));
    QObject::connect(undo_entry, &QAction::triggered, owner, [owner] { guarded([owner] { undo_last_run(owner); }); });
    tools_menu->addSeparator();
    QAction* exit_entry = tools_menu->addAction(QStringLiteral("終了"));
    QObject::connect(exit_entry, &QAction::triggered, owner, [] { guarded(Exit); });

    new RunDriver(owner, session, {EditBox1, EditBox2, EditBox3, EditBox4, run_button},
                  {tool1_entry, tool2_entry, tool3_entry, undo_entry});

    window->installEventFilter(new EndsProgramOnClose(owner));
    window->resize(area_width, area_height + window->menuBar()->sizeHint().height());
    return window;
}

void fill_sheet_chooser(QMainWindow* window, const std::vector<std::string>& sheet_names) {
    auto* chooser = window->findChild<QComboBox*>(QStringLiteral("EditBox4"));
    chooser->clear();
    for (const auto& sheet : sheet_names) chooser->addItem(QString::fromStdString(sheet));
    if (chooser->count() > 0) chooser->setCurrentIndex(0);
    chooser->setEnabled(true);
    window->findChild<QPushButton*>(QStringLiteral("run_button"))->setEnabled(true);
}

}  // namespace orvalde::ui
