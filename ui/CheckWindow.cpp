/*
 * Lays out the check dialog and connects it to its presenter, with the window itself as the
 * presenter's view. Buttons and the context menu call the presenter, which answers through the
 * show functions and setRepairEnabled. The File menu action creates a new window for each use,
 * runs the check first and then opens the dialog, so that it appears already filled.
 */
#include "CheckWindow.h"

#include "MainWindow.h"
#include "Pictures.h"
#include "WindowParts.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brindle::ui {

// The presenter gets *this before the body has created any widget. That works because its
// constructor just stores the reference; a call to the view from there would meet null pointers.
CheckWindow::CheckWindow(ImageOperations& ops, Services& services, QWidget* parent)
    : QDialog(parent), presenter_(ops, services, *this)
{
    setObjectName(QStringLiteral("CheckForm"));
    setWindowTitle(CheckPresenter::caption());
    setWindowIcon(programIcon());
    setModal(true);

    QFrame* panel = windowPanel(this);
    findingList_ = named(new QListWidget(panel), "FindingList");
    summaryLabel_ = named(new QLabel(panel), "SummaryLabel");
    repairButton_
        = pictureButton(QStyle::SP_DialogApplyButton, QStringLiteral("&Repair..."), panel, "RepairButton");
    // Off until a check reports findings; the presenter switches it through setRepairEnabled.
    repairButton_->setEnabled(false);
    auto* closeButton
        = pictureButton(QStyle::SP_DialogCloseButton, QStringLiteral("&Close"), panel, "CloseButton");

    auto* deletedLabel = named(new QLabel(QStringLiteral("Deleted files"), panel), "DeletedLabel");
    deletedList_ = named(new QListWidget(panel), "DeletedList");
    // With this policy Qt emits customContextMenuRequested, handled below, instead of looking for
    // a menu itself.
    deletedList_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* deletedMenu = named(new QMenu(deletedList_), "DeletedMenu");
    QAction* restoreAction = namedAction(deletedMenu, QStringLiteral("&Restore"), "Restore1");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(summaryLabel_, 1);
    buttons->addWidget(repairButton_);
    buttons->addWidget(closeButton);
    auto* column = new QVBoxLayout(panel);
    column->addWidget(findingList_, 2);
    column->addWidget(deletedLabel);
    column->addWidget(deletedList_, 1);
    column->addLayout(buttons);
    resize(560, 400);

    connect(deletedList_, &QWidget::customContextMenuRequested, this,
        [this, deletedMenu, restoreAction](QPoint at) {
            // The position is in the viewport's coordinates, which is what itemAt expects, and the
            // popup needs it mapped from the viewport to the screen. Over empty space the menu
            // still opens, with Restore greyed.
            restoreAction->setEnabled(deletedList_->itemAt(at) != nullptr);
            deletedMenu->popup(deletedList_->viewport()->mapToGlobal(at));
        });
    connect(restoreAction, &QAction::triggered, this,
        [this] { presenter_.restoreDeleted(deletedList_->currentRow()); });

    connect(repairButton_, &QPushButton::clicked, this, [this] { presenter_.repair(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void CheckWindow::showFindings(const QStringList& findings)
{
    findingList_->clear();
    findingList_->addItems(findings);
}

void CheckWindow::showSummary(const QString& summary)
{
    summaryLabel_->setText(summary);
}

void CheckWindow::showDeletedFiles(const QStringList& captions)
{
    deletedList_->clear();
    // Just the colour is that of disabled text. The items stay enabled, since a disabled one could
    // not be selected for Restore.
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (const QString& caption : captions) {
        // Given the list as parent, the item adds itself at the end and belongs to the list; a
        // further addItem is not needed.
        auto* item = new QListWidgetItem(caption, deletedList_);
        item->setForeground(grey);
    }
}

void CheckWindow::setRepairEnabled(bool enabled)
{
    repairButton_->setEnabled(enabled);
}

void addCheckAction(MainWindow& window, ImageOperations& ops, Services& services)
{
    auto* fileMenu = window.findChild<QMenu*>(QStringLiteral("File1"));
    if (fileMenu == nullptr)
        return;
    auto* checkAction = new QAction(QStringLiteral("&Check image..."), fileMenu);
    checkAction->setObjectName(QStringLiteral("Check1"));
    // Finds the first separator. In a menu of New, separator, Open, separator, the action lands
    // right after New. With no separator the pointer stays null and insertAction appends at the
    // end.
    QAction* before = nullptr;
    for (QAction* action : fileMenu->actions())
        if (action->isSeparator() && before == nullptr)
            before = action;
    fileMenu->insertAction(before, checkAction);
    // The references are kept until the action is triggered, so ops and services must live as long
    // as the main window. With the window as context, the connection ends when it is destroyed.
    QObject::connect(checkAction, &QAction::triggered, &window, [&window, &ops, &services] {
        // The dialog can live on the stack because exec() blocks until it is closed. Path and
        // format are read at each click, so they are the ones chosen at that moment.
        CheckWindow check(ops, services, &window);
        check.presenter().check(window.presenter().imagePath(), window.presenter().currentFormat());
        check.exec();
    });
}

} // namespace brindle::ui
