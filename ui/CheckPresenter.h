// What the check window does: run the image checker on the main window's image, show its
// findings, and repair after asking (the directory is saved beside the image first).
#pragma once

#include "Interaction.h"

#include "operations/operations.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace brindle::ui {

class CheckView {
public:
    virtual ~CheckView() = default;
    virtual void showFindings(const QStringList& findings) = 0;
    virtual void showSummary(const QString& summary) = 0;
    virtual void setRepairEnabled(bool enabled) = 0;
    // The erased files, each with "recoverable" or "damaged"; shown greyed.
    virtual void showDeletedFiles(const QStringList& captions) = 0;
};

class CheckPresenter {
public:
    CheckPresenter(ImageOperations& ops, Services& services, CheckView& view);

    // Checks the image; a failure to open or mount it is shown in a message.
    void check(const QString& image, const std::string& format);
    // "Repair...": asks, repairs, tells what changed, then checks again.
    void repair();
    // "Restore" on an erased file: asks, brings it back into user 0 (a damaged one only
    // with the blocks nobody else holds, after a second question), then checks again.
    void restoreDeleted(int row);

    const QStringList& findings() const { return findings_; }
    const std::vector<std::string>& deletedFiles() const { return deleted_; }

    static const QString& caption();

private:
    void showDeletedFiles();

    ImageOperations& ops_;
    Services& services_;
    CheckView& view_;
    QString image_;
    std::string format_;
    QStringList findings_;
    std::vector<std::string> deleted_;
    std::vector<bool> recoverable_;
};

} // namespace brindle::ui
