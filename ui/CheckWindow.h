// The check window ("Check image..." in the File menu): the image checker's findings in a
// list, their count, and Repair; below them the erased files, greyed, each restorable
// from its context menu.
#pragma once

#include "CheckPresenter.h"
#include "Interaction.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace brindle::ui {

class MainWindow;

class CheckWindow : public QDialog, public CheckView {
    Q_OBJECT
public:
    CheckWindow(ImageOperations& ops, Services& services, QWidget* parent = nullptr);

    CheckPresenter& presenter() { return presenter_; }

    // CheckView
    void showFindings(const QStringList& findings) override;
    void showSummary(const QString& summary) override;
    void setRepairEnabled(bool enabled) override;
    void showDeletedFiles(const QStringList& captions) override;

private:
    CheckPresenter presenter_;
    QListWidget* findingList_ = nullptr; // FindingList
    QLabel* summaryLabel_ = nullptr; // SummaryLabel
    QPushButton* repairButton_ = nullptr; // RepairButton
    QListWidget* deletedList_ = nullptr; // DeletedList, its context menu DeletedMenu with Restore1
};

// Adds "Check image..." (Check1) to the main window's File menu, after New: it checks the
// image and format the main window shows, in a check window of its own.
void addCheckAction(MainWindow& window, ImageOperations& ops, Services& services);

} // namespace brindle::ui
