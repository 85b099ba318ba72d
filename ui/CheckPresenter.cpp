#include "CheckPresenter.h"

#include "Definitions.h"

#include "operations/check.h"

namespace brindle::ui {

namespace {

QString problemsText(qsizetype count)
{
    return count == 0 ? QStringLiteral("No problems found.") : QStringLiteral("%1 problems found").arg(count);
}

}  // namespace

CheckPresenter::CheckPresenter(ImageOperations& ops, Services& services, CheckView& view)
    : ops_(ops), services_(services), view_(view)
{
}

const QString& CheckPresenter::caption()
{
    static const QString text = QStringLiteral("Check image");
    return text;
}

void CheckPresenter::check(const QString& image, const std::string& format)
{
    image_ = image;
    format_ = format;
    findings_.clear();
    auto found = checkImageFile(ops_, toBytes(image), format);
    if (!found) {
        view_.showFindings({});
        view_.showSummary(fromBytes(found.text()));
        view_.setRepairEnabled(false);
        services_.prompter.message(messageCaption, fromBytes(found.text()));
        return;
    }
    for (const Finding& f : *found)
        findings_.append(fromBytes(f.text));
    view_.showFindings(findings_);
    view_.showSummary(problemsText(findings_.size()));
    view_.setRepairEnabled(!findings_.isEmpty());
}

void CheckPresenter::repair()
{
    if (findings_.isEmpty())
        return;
    if (!services_.prompter.ask(caption(), QStringLiteral("Repair %1? The directory is saved to a backup file "
                                                          "beside the image first.")
                                               .arg(image_)))
        return;
    auto outcome = repairImageFile(ops_, toBytes(image_), format_, {});
    if (!outcome) {
        services_.prompter.message(messageCaption, fromBytes(outcome.text()));
        return;
    }
    QStringList lines;
    for (const RepairChange& change : outcome->report.changes)
        lines.append(fromBytes(change.text));
    for (const std::string& name : outcome->report.damaged)
        lines.append(QStringLiteral("damaged: ") + fromBytes(name));
    for (const Finding& f : outcome->report.leftAlone)
        lines.append(QStringLiteral("left alone: ") + fromBytes(f.text));
    if (!outcome->backupPath.empty())
        lines.append(QStringLiteral("The directory was saved to %1.").arg(fromBytes(outcome->backupPath)));
    services_.prompter.message(caption(), lines.join(QLatin1Char('\n')));
    check(image_, format_);
}

}  // namespace brindle::ui
