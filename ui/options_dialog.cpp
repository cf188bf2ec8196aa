/*
 * Builds a settings window from a list of option descriptors: a check box for a flag, a number box
 * for the rest, and a note below where there is one. While the rows are made, a reader for each
 * option is stored in the same order; OK calls them all, saves the result and closes the window.
 * The window is not modal: options_dialog returns as soon as it is shown, so the closures capture
 * what they need by value.
 */
#include "ui/dialogs.hpp"

#include "core/run_request.hpp"
#include "settings/options.hpp"
#include "ui/widgets.hpp"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <map>
#include <vector>

namespace orvalde::ui {

namespace {

using settings::OptionDescriptor;
using settings::OptionKind;

// Shows 1.5 and 10, not 1.50 and 10.00.
class FractionBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QString textFromValue(double value) const override {
        QString text = QDoubleSpinBox::textFromValue(value);
        const QString point = locale().decimalPoint();
        // Without a decimal point the zeros belong to the number: 10 must not become 1.
        if (!text.contains(point)) return text;
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        // Reached with "10." once the zeros of "10.00" are gone. The point is the locale's own, so
        // "10,00" is shortened in the same way.
        if (text.endsWith(point)) text.chop(point.size());
        return text;
    }
};

// The range the dialog offers for a number.
double least(const OptionDescriptor& option) { return option.low_excluded ? option.dialog_least : option.low; }
// With a high of 64 and max_engines() at 8, an option marked at_most_cores offers at most 8.
double most(const OptionDescriptor& option) {
    return option.at_most_cores ? std::min(option.high, static_cast<double>(max_engines())) : option.high;
}

// A number's box, showing `value`; nullptr for a flag.
QAbstractSpinBox* number_box(QWidget* dialog, const OptionDescriptor& option, double value) {
    if (option.kind == OptionKind::fraction) {
        auto* box = new FractionBox(dialog);
        // Decimals come first, because the range and the value are rounded to them: at the default
        // of two, 0.127 would be kept as 0.13.
        box->setDecimals(option.decimals);
        // A spin box includes both ends of its range, so an option whose low end is excluded
        // starts at its dialog_least instead.
        box->setRange(least(option), most(option));
        box->setValue(value);
        return box;
    }
    auto* box = new QSpinBox(dialog);
    // The range goes before the value: a new QSpinBox spans 0 to 99 and would cut a larger number.
    box->setRange(static_cast<int>(least(option)), static_cast<int>(most(option)));
    box->setSingleStep(option.step);
    box->setGroupSeparatorShown(box->maximum() >= 10'000);
    // Limited while still a double, since converting a double too large for an int is undefined.
    box->setValue(static_cast<int>(std::min(value, most(option))));
    return box;
}

// The cast also finds a FractionBox, which derives from QDoubleSpinBox. Whatever fails it must be
// a QSpinBox, the one other kind number_box makes.
double shown_value(const QAbstractSpinBox* box) {
    if (const auto* fraction = qobject_cast<const QDoubleSpinBox*>(box)) return fraction->value();
    return static_cast<const QSpinBox*>(box)->value();
}

}  // namespace

QWidget* options_dialog(QWidget* owner, std::span<const settings::OptionDescriptor* const> options,
                        const std::function<void()>& saved) {
    const settings::OptionValues stored = settings::load_options(options);

    auto* dialog = new QWidget(owner, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Keeps this window out of Qt's decision to quit when the last window closes.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setWindowTitle(QStringLiteral("オプション"));
    auto* grid = new QGridLayout(dialog);

    // What each option's widgets give back, in the file's unit.
    std::vector<std::function<double()>> values;
    // Kept until all rows exist, so that an option may stand in the list before the flag that
    // enables it.
    std::map<const OptionDescriptor*, QCheckBox*> flags;
    std::vector<std::pair<const OptionDescriptor*, std::vector<QWidget*>>> enabled_by;
    int row = 0;
    for (const OptionDescriptor* option : options) {
        const QString name = QString::fromLatin1(option->name);
        const double value = stored.at(option);
        std::vector<QWidget*> parts;
        if (option->kind == OptionKind::flag) {
            auto* box = new QCheckBox(QString::fromUtf8(option->label), dialog);
            box->setObjectName(name);
            box->setChecked(value != 0);
            grid->addWidget(box, row++, 0, 1, 2);
            flags[option] = box;
            parts.push_back(box);
            values.emplace_back([box] { return box->isChecked() ? 1.0 : 0.0; });
        } else {
            auto* label = new QLabel(QString::fromUtf8(option->label), dialog);
            QAbstractSpinBox* box = number_box(dialog, *option, value);
            box->setObjectName(name);
            grid->addWidget(label, row, 0);
            grid->addWidget(box, row++, 1);
            parts = {label, box};
            // What the box cannot show exactly stays as the file has it
            // until it is changed.
            values.emplace_back([box, value, shown = shown_value(box)] {
                // A stored 12.5 in a whole-number box shows 12; left alone, it is saved as 12.5
                // again, while a change to 13 saves 13. Exact comparison works because both sides
                // are read from the same box.
                return shown_value(box) == shown ? value : shown_value(box);
            });
        }
        if (option->note) {
            auto* note = new QLabel(QString::fromUtf8(option->note), dialog);
            note->setObjectName(name + QStringLiteral("_note"));
            note->setWordWrap(true);
            grid->addWidget(note, row++, 0, 1, 2);
            parts.push_back(note);
        }
        if (option->enabled_by) enabled_by.emplace_back(option->enabled_by, parts);
    }
    for (const auto& [flag, parts] : enabled_by) {
        // at() throws if the flag is not among the options given, so a list with a dependent
        // option must hold its flag too.
        QCheckBox* box = flags.at(flag);
        for (QWidget* part : parts) {
            // toggled reports changes only, so the state at the start is set by hand. A disabled
            // option keeps its reader and is saved with the others.
            part->setEnabled(box->isChecked());
            QObject::connect(box, &QCheckBox::toggled, part, &QWidget::setEnabled);
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, row, 0, 1, 2);

    // The span's array may be gone when OK is pressed, so the pointers are copied. The descriptors
    // they point to must outlive the dialog.
    const std::vector<const OptionDescriptor*> shown(options.begin(), options.end());
    auto apply = [dialog, shown, values, saved] {
        settings::OptionValues chosen;
        // values[i] belongs to shown[i], because both branches of the loop above add exactly one
        // reader per option.
        for (std::size_t i = 0; i < shown.size(); ++i) chosen[shown[i]] = values[i]();
        // Saved before the callback, so that it can already load the new options. If saving
        // throws, neither the callback nor close() is reached and the dialog stays open with its
        // entries.
        settings::save_options(chosen);
        if (saved) saved();
        dialog->close();
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, [apply] { guarded(apply); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });

    dialog->adjustSize();
    dialog->show();
    return dialog;
}

QWidget* tool3(QWidget* owner, const std::function<void()>& saved) {
    return options_dialog(owner, settings::stored_option::all, saved);
}

}  // namespace orvalde::ui
