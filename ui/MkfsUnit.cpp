/*
 * Builds the modal dialog for making a new disk image and connects it to its presenter. Clicks and
 * drops go to the presenter, which reads and fills the controls through view methods such as
 * bootField and showImagePath. The constructor creates the controls, lays them out, hands over the
 * starting switch values and then connects the signals. The destructor silences the controls
 * before the presenter goes.
 */
#include "MkfsUnit.h"

#include "Controls.h"
#include "Pictures.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brindle::ui {

namespace {

// Returns the same pointer with its own type, so a control can be created, named and stored in one
// expression.
template <typename W>
W* named(W* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

}  // namespace

// The presenter receives this window as its view before the body has created any control, so the
// view methods may be called only once edit1_, listBox1_ and the boot fields are set.
TMkfsForm::TMkfsForm(ImageOperations& ops, Services& services,
                     std::function<void(const QString&)> showInMainWindow, QWidget* parent)
    : QDialog(parent), presenter_(ops, services, *this, std::move(showInMainWindow))
{
    setObjectName(QStringLiteral("MkfsForm"));
    setWindowTitle(QStringLiteral("Mkfs"));
    setWindowIcon(programIcon());
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = named(new QFrame(this), QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);
    outer->addWidget(panel);

    auto* label1 = named(new QLabel(QStringLiteral("Image File"), panel), QStringLiteral("Label1"));
    edit1_ = named(new FileDropEdit(panel), QStringLiteral("Edit1"));
    edit1_->setReadOnly(true);
    edit1_->setToolTip(QStringLiteral("Push Select button"));
    auto* button1 = named(new QPushButton(QStringLiteral("Select"), panel), QStringLiteral("Button1"));
    auto* checkBox1 = named(new QCheckBox(QStringLiteral("whole capacity size"), panel),
                            QStringLiteral("CheckBox1"));
    checkBox1->setChecked(true);
    auto* checkBox2 = named(new QCheckBox(QStringLiteral("skew in boot image"), panel),
                            QStringLiteral("CheckBox2"));
    checkBox2->setChecked(false);
    auto* label2 = named(new QLabel(QStringLiteral("Format"), panel), QStringLiteral("Label2"));
    listBox1_ = named(new ChoiceList(panel), QStringLiteral("ListBox1"));
    listBox1_->setToolTip(QStringLiteral("Select Format"));
    auto* label3 = named(new QLabel(QStringLiteral("Boot Block(IPL/CCP/BDOS/BIOS)"), panel),
                         QStringLiteral("Label3"));
    label3->setToolTip(QStringLiteral("Select orderly, up to 4 files."));

    auto* bootGrid = new QGridLayout;
    std::array<QPushButton*, MkfsPresenter::bootSlots> bootButtons{};
    for (int slot = 0; slot < MkfsPresenter::bootSlots; ++slot) {
        // Edit1 and Button1 belong to the image file, so slot 0 becomes Edit2 and Button2, and
        // slot 3 becomes Edit5 and Button5.
        bootEdits_[slot] = named(new FileDropEdit(panel), QStringLiteral("Edit%1").arg(slot + 2));
        bootButtons[slot] = named(new QPushButton(QString::number(slot + 1), panel),
                                  QStringLiteral("Button%1").arg(slot + 2));
        // Push buttons in a dialog are auto-default, and one with the focus would take the Enter
        // key from Make. Turning that off here and for Select and Close leaves Make as the
        // default.
        bootButtons[slot]->setAutoDefault(false);
        bootButtons[slot]->setFixedWidth(bootButtons[slot]->sizeHint().height() + 8);
        bootGrid->addWidget(bootEdits_[slot], slot, 0);
        bootGrid->addWidget(bootButtons[slot], slot, 1);
    }
    // The slots fill rows 0 to 3; the empty row 4 takes the spare height and keeps the fields
    // together at the top.
    bootGrid->setRowStretch(MkfsPresenter::bootSlots, 1);

    auto* bitBtn1 = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
                                          QStringLiteral("Make(&M)"), panel),
                          QStringLiteral("BitBtn1"));
    bitBtn1->setDefault(true);
    auto* bitBtn2 = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                                          QStringLiteral("Close(&C)"), panel),
                          QStringLiteral("BitBtn2"));
    bitBtn2->setAutoDefault(false);
    button1->setAutoDefault(false);

    auto* grid = new QGridLayout(panel);
    grid->addWidget(label1, 0, 0, 1, 2);
    grid->addWidget(edit1_, 1, 0);
    grid->addWidget(button1, 1, 1);
    auto* switches = new QVBoxLayout;
    switches->addWidget(checkBox1);
    switches->addWidget(checkBox2);
    grid->addLayout(switches, 0, 2, 3, 1);
    grid->addWidget(label2, 3, 0, 1, 2);
    grid->addWidget(listBox1_, 4, 0, 1, 2);
    auto* bootColumn = new QVBoxLayout;
    bootColumn->addWidget(label3);
    bootColumn->addLayout(bootGrid);
    grid->addLayout(bootColumn, 3, 2, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bitBtn1);
    buttons->addWidget(bitBtn2);
    grid->addLayout(buttons, 5, 0, 1, 3);
    // Columns 0 and 2 share extra width equally, so Select in column 1 keeps its own. Extra height
    // goes to row 4, which holds the format list.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(4, 1);
    grid->setHorizontalSpacing(10);

    resize(465, 305);

    // The switches start as the boxes do, on every run.
    presenter_.wholeCapacityClicked(checkBox1->isChecked());
    presenter_.skewBootImageClicked(checkBox2->isChecked());

    connect(button1, &QPushButton::clicked, this, [this] { presenter_.selectClicked(); });
    connect(edit1_, &FileDropEdit::filesDropped, this,
            [this](const QStringList& paths) { presenter_.imageDropped(paths); });
    for (int slot = 0; slot < MkfsPresenter::bootSlots; ++slot) {
        // slot is captured by value, so each handler keeps its own number after the loop variable
        // is gone.
        connect(bootButtons[slot], &QPushButton::clicked, this,
                [this, slot] { presenter_.bootClicked(slot); });
        connect(bootEdits_[slot], &FileDropEdit::filesDropped, this,
                [this, slot](const QStringList& paths) { presenter_.bootDropped(slot, paths); });
    }
    connect(listBox1_, &ChoiceList::chosen, this, [this](int row) { presenter_.formatClicked(row); });
    // clicked reports the user's clicks but not setChecked, hence the direct calls above for the
    // starting values.
    connect(checkBox1, &QCheckBox::clicked, this,
            [this](bool ticked) { presenter_.wholeCapacityClicked(ticked); });
    connect(checkBox2, &QCheckBox::clicked, this,
            [this](bool ticked) { presenter_.skewBootImageClicked(ticked); });
    connect(bitBtn1, &QPushButton::clicked, this, [this] { presenter_.makeClicked(); });
    connect(bitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

// This body runs before presenter_ is destroyed, while the child widgets are deleted later, in the
// base class destructor. findChildren searches all levels, so controls inside the panel are
// reached too.
TMkfsForm::~TMkfsForm()
{
    // The controls outlive the presenter by a moment; none may report to it then.
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
}

void TMkfsForm::showImagePath(const QString& path)
{
    edit1_->setText(path);
    // With the cursor at the end, a path too long for the field shows its last part, where the
    // file name is.
    edit1_->setCursorPosition(path.size());
}

void TMkfsForm::showFormats(const QStringList& names)
{
    listBox1_->setChoices(names);
}

QString TMkfsForm::bootField(int slot) const
{
    return bootEdits_.at(static_cast<std::size_t>(slot))->text();
}

void TMkfsForm::setBootField(int slot, const QString& path)
{
    bootEdits_.at(static_cast<std::size_t>(slot))->setText(path);
}

void TMkfsForm::bringToFront()
{
    // raise changes the stacking order alone; activateWindow asks for the keyboard focus as well.
    raise();
    activateWindow();
}

}  // namespace brindle::ui
