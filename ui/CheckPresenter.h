// What the check window does: run the image checker on the main window's image, show its
// findings, and repair after asking (the directory is saved beside the image first).
#pragma once

#include "Interaction.h"

#include "operations/operations.h"

#include <QString>
#include <QStringList>

#include <string>

namespace brindle::ui {

class CheckView {
public:
    virtual ~CheckView() = default;
    virtual void showFindings(const QStringList& findings) = 0;
    virtual void showSummary(const QString& summary) = 0;
    virtual void setRepairEnabled(bool enabled) = 0;
};

class CheckPresenter {
public:
    CheckPresenter(ImageOperations& ops, Services& services, CheckView& view);

    // Checks the image; a failure to open or mount it is shown in a message.
    void check(const QString& image, const std::string& format);
    // "Repair...": asks, repairs, tells what changed, then checks again.
    void repair();

    const QStringList& findings() const { return findings_; }

    static const QString& caption();

private:
    ImageOperations& ops_;
    Services& services_;
    CheckView& view_;
    QString image_;
    std::string format_;
    QStringList findings_;
};

}  // namespace brindle::ui
