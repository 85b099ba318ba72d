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
    repairButton_ = pictureButton(QStyle::SP_DialogApplyButton, QStringLiteral("&Repair..."), panel, "RepairButton");
    repairButton_->setEnabled(false);
    auto* closeButton = pictureButton(QStyle::SP_DialogCloseButton, QStringLiteral("&Close"), panel, "CloseButton");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(summaryLabel_, 1);
    buttons->addWidget(repairButton_);
    buttons->addWidget(closeButton);
    auto* column = new QVBoxLayout(panel);
    column->addWidget(findingList_, 1);
    column->addLayout(buttons);
    resize(560, 320);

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
    QAction* before = nullptr;
    for (QAction* action : fileMenu->actions())
        if (action->isSeparator() && before == nullptr)
            before = action;
    fileMenu->insertAction(before, checkAction);
    QObject::connect(checkAction, &QAction::triggered, &window, [&window, &ops, &services] {
        CheckWindow check(ops, services, &window);
        check.presenter().check(window.presenter().imagePath(), window.presenter().currentFormat());
        check.exec();
    });
}

}  // namespace brindle::ui
