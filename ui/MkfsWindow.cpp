/*
 * Shows the modal window that collects the choices for a new disk image: its file, format,
 * container type, boot files and two switches. Signals from the controls are passed straight to
 * the presenter, which holds the logic and calls back through the view methods to fill the fields,
 * the format list and the note. The order in the constructor matters: controls first, then the
 * starting switch values, then the connections, and the presenter's start last. Closing hides the
 * window, and the destructor silences the controls while the presenter still exists.
 */
#include "MkfsWindow.h"

#include "Controls.h"
#include "Pictures.h"
#include "WindowParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brindle::ui {

// presenter_ is built with this window as its view while the control pointers are still null, so
// it must not call back before the body has made the controls.
MkfsWindow::MkfsWindow(
    ImageOperations& ops, Services& services, MkfsPresenter::ShowMadeImage showInMainWindow, QWidget* parent)
    : QDialog(parent), presenter_(ops, services, *this, std::move(showInMainWindow))
{
    setObjectName(QStringLiteral("MkfsForm"));
    setWindowTitle(QStringLiteral("Mkfs"));
    setWindowIcon(programIcon());
    setModal(true);

    QFrame* panel = windowPanel(this);

    auto* imageLabel = named(new QLabel(QStringLiteral("Image File"), panel), "Label1");
    imagePathEdit_ = named(new FileDropEdit(panel), "Edit1");
    imagePathEdit_->setReadOnly(true);
    imagePathEdit_->setToolTip(QStringLiteral("Push Select button"));
    imagePathEdit_->setAccessibleName(QStringLiteral("New image file"));
    // It takes no typing, and looks it.
    imagePathEdit_->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
    auto* selectButton = named(new QPushButton(QStringLiteral("Select"), panel), "Button1");
    selectButton->setToolTip(QStringLiteral("Choose the file of the new image"));
    selectButton->setAccessibleName(QStringLiteral("Choose the file of the new image"));
    imageNote_ = named(new QLabel(panel), "Label4");
    // A hidden widget takes no room in a layout, so row 2 stays closed until showImageNote has a
    // text to show.
    imageNote_->hide();
    auto* wholeCapacityBox = named(new QCheckBox(QStringLiteral("whole capacity size"), panel), "CheckBox1");
    wholeCapacityBox->setChecked(true);
    wholeCapacityBox->setToolTip(
        QStringLiteral("Make the image as large as the whole disk, not only up to the "
                       "directory"));
    wholeCapacityBox->setAccessibleName(QStringLiteral("Make the image as large as the whole disk"));
    auto* skewBox = named(new QCheckBox(QStringLiteral("skew in boot image"), panel), "CheckBox2");
    skewBox->setChecked(false);
    skewBox->setToolTip(QStringLiteral("Write the boot files through the format's skew table, as some "
                                       "machines' boot loaders read them"));
    skewBox->setAccessibleName(QStringLiteral("Write the boot files through the skew table"));
    auto* formatLabel = named(new QLabel(QStringLiteral("Format"), panel), "Label2");
    formatList_ = named(new ChoiceList(panel), "ListBox1");
    formatList_->setToolTip(QStringLiteral("Select Format"));
    auto* bootLabel = named(new QLabel(QStringLiteral("Boot Block(IPL/CCP/BDOS/BIOS)"), panel), "Label3");
    bootLabel->setToolTip(QStringLiteral("Select orderly, up to 4 files."));

    auto* bootGrid = new QGridLayout;
    std::array<QPushButton*, MkfsPresenter::bootSlots> bootButtons{};
    for (int slot = 0; slot < MkfsPresenter::bootSlots; ++slot) {
        // Object names count on from the image field's Edit1 and Button1: slot 0 gives Edit2 and
        // Button2, although the user sees it as boot file 1.
        bootEdits_[slot] = named(new FileDropEdit(panel), QStringLiteral("Edit%1").arg(slot + 2));
        bootButtons[slot] = named(
            new QPushButton(QString::number(slot + 1), panel), QStringLiteral("Button%1").arg(slot + 2));
        // An auto-default button with the focus would answer Enter in place of Make, so this is
        // switched off for the buttons other than Make.
        bootButtons[slot]->setAutoDefault(false);
        bootButtons[slot]->setToolTip(QStringLiteral("Choose boot file %1").arg(slot + 1));
        bootButtons[slot]->setAccessibleName(QStringLiteral("Choose boot file %1").arg(slot + 1));
        bootEdits_[slot]->setAccessibleName(QStringLiteral("Boot file %1").arg(slot + 1));
        // The width follows the font through the hinted height: a height of 24 gives a width of
        // 32, enough for one digit.
        bootButtons[slot]->setFixedWidth(bootButtons[slot]->sizeHint().height() + 8);
        bootGrid->addWidget(bootEdits_[slot], slot, 0);
        bootGrid->addWidget(bootButtons[slot], slot, 1);
    }
    // Row 4 lies below the last slot and is empty; its stretch takes up spare height so that the
    // four fields do not spread apart.
    bootGrid->setRowStretch(MkfsPresenter::bootSlots, 1);

    auto* makeButton
        = pictureButton(QStyle::SP_DialogApplyButton, QStringLiteral("Make(&M)"), panel, "BitBtn1");
    makeButton->setDefault(true);
    makeButton->setToolTip(QStringLiteral("Make the new image with this format and these boot files"));
    makeButton->setAccessibleName(QStringLiteral("Make the new image"));
    auto* closeButton
        = pictureButton(QStyle::SP_DialogCloseButton, QStringLiteral("Close(&C)"), panel, "BitBtn2");
    closeButton->setAutoDefault(false);
    closeButton->setToolTip(QStringLiteral("Close this window; its fields are kept"));
    closeButton->setAccessibleName(QStringLiteral("Close the new-image window"));
    selectButton->setAutoDefault(false);

    auto* grid = new QGridLayout(panel);
    grid->addWidget(imageLabel, 0, 0, 1, 2);
    grid->addWidget(imagePathEdit_, 1, 0);
    grid->addWidget(selectButton, 1, 1);
    grid->addWidget(imageNote_, 2, 0, 1, 2);
    // The container of the new image: raw, or a type of LibDsk that Brindle writes.
    auto* containerCombo = named(new QComboBox(panel), "ContainerCombo1");
    QStringList descriptions;
    // containerTypes puts raw first, which matches the presenter's starting value. The combo box
    // selects its first item by itself, before the connection below exists, so a different first
    // entry would be shown without the presenter knowing of it.
    const QStringList types = MkfsPresenter::containerTypes(&descriptions);
    for (qsizetype i = 0; i < types.size(); ++i) {
        // The bare type name is stored as the item's data, apart from the text shown: the first
        // entry reads "raw (a plain file of the sectors, in track order)" but carries "raw". Both
        // strings go into one arg call, so a percent sign in the name is not taken for a
        // placeholder.
        containerCombo->addItem(QStringLiteral("%1 (%2)").arg(types[i], descriptions.value(i)), types[i]);
        containerCombo->setItemData(static_cast<int>(i), descriptions.value(i), Qt::ToolTipRole);
    }
    containerCombo->setToolTip(QStringLiteral("The container type the new image is written as"));
    containerCombo->setAccessibleName(QStringLiteral("Container type of the new image"));
    auto* switches = new QVBoxLayout;
    switches->addWidget(wholeCapacityBox);
    switches->addWidget(skewBox);
    switches->addWidget(containerCombo);
    // The switches stand beside rows 0 to 2 and the boot fields beside rows 3 and 4, so the right
    // column lines up with the image and format parts on the left.
    grid->addLayout(switches, 0, 2, 3, 1);
    grid->addWidget(formatLabel, 3, 0, 1, 2);
    grid->addWidget(formatList_, 4, 0, 1, 2);
    auto* bootColumn = new QVBoxLayout;
    bootColumn->addWidget(bootLabel);
    bootColumn->addLayout(bootGrid);
    grid->addLayout(bootColumn, 3, 2, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(makeButton);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 5, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(4, 1);
    grid->setHorizontalSpacing(10);

    resize(465, 305);

    // The switches start as the boxes do, on every run.
    presenter_.setWholeCapacity(wholeCapacityBox->isChecked());
    presenter_.setSkewBootImage(skewBox->isChecked());

    connect(selectButton, &QPushButton::clicked, this, [this] { presenter_.chooseImageFile(); });
    connect(imagePathEdit_, &FileDropEdit::filesDropped, this,
        [this](const QStringList& paths) { presenter_.takeDroppedImage(paths); });
    for (int slot = 0; slot < MkfsPresenter::bootSlots; ++slot) {
        // The slot number is copied into each handler; a reference would outlive the loop
        // variable.
        connect(bootButtons[slot], &QPushButton::clicked, this,
            [this, slot] { presenter_.chooseBootFile(slot); });
        connect(bootEdits_[slot], &FileDropEdit::filesDropped, this,
            [this, slot](const QStringList& paths) { presenter_.takeDroppedBootFile(slot, paths); });
    }
    connect(formatList_, &ChoiceList::chosen, this, [this](int row) { presenter_.chooseFormat(row); });
    // setChecked does not emit clicked, which is why the starting values are handed over by the
    // calls above.
    connect(wholeCapacityBox, &QCheckBox::clicked, this,
        [this](bool ticked) { presenter_.setWholeCapacity(ticked); });
    connect(skewBox, &QCheckBox::clicked, this, [this](bool ticked) { presenter_.setSkewBootImage(ticked); });
    connect(makeButton, &QPushButton::clicked, this, [this] { presenter_.makeImage(); });
    connect(containerCombo, &QComboBox::currentIndexChanged, this, [this, containerCombo](int index) {
        presenter_.setContainerType(containerCombo->itemData(index).toString());
    });
    // reject hides the window without deleting it, so the controls still hold their contents when
    // it is shown again.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // This fills the format list through showFormats, so formatList_ must exist by now.
    presenter_.start();
}

// The members, presenter_ among them, are destroyed after this body but before the base class
// deletes the child widgets. A signal in that gap would reach a handler that uses a destroyed
// presenter.
MkfsWindow::~MkfsWindow()
{
    // The controls outlive the presenter by a moment; none may report to it then.
    silenceControls(this);
}

void MkfsWindow::showImagePath(const QString& path)
{
    imagePathEdit_->setText(path);
    // Putting the cursor at the end scrolls a long path so that the file name is in sight.
    imagePathEdit_->setCursorPosition(path.size());
}

void MkfsWindow::showFormats(const QStringList& names)
{
    formatList_->setChoices(names);
}

// at() checks the range: a negative slot becomes a huge size_t and throws std::out_of_range
// instead of reading outside the four fields.
QString MkfsWindow::bootField(int slot) const
{
    return bootEdits_.at(static_cast<std::size_t>(slot))->text();
}

void MkfsWindow::setBootField(int slot, const QString& path)
{
    bootEdits_.at(static_cast<std::size_t>(slot))->setText(path);
}

void MkfsWindow::showImageNote(const QString& text)
{
    imageNote_->setText(text);
    imageNote_->setVisible(!text.isEmpty());
}

void MkfsWindow::bringToFront()
{
    bringWindowToFront(this);
}

} // namespace brindle::ui
