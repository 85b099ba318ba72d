/*
 * Runs the image check, passes the results to the view and carries out repairs and restores.
 * check() stores the image and the format, and repair() and restoreDeleted() work on that stored
 * pair, so a check has to come first. Both ask before they change the image and, when they
 * succeed, call check() again so that the lists show the image as it now is. A row number in the
 * view is an index into deleted_ and recoverable_, which are filled in parallel.
 */
#include "CheckPresenter.h"

#include "Definitions.h"

#include "operations/image_check.h"

namespace brindle::ui {

namespace {

QString problemsText(qsizetype count)
{
    return count == 0 ? QStringLiteral("No problems found.") : QStringLiteral("%1 problems found").arg(count);
}

} // namespace

CheckPresenter::CheckPresenter(ImageOperations& ops, Services& services, CheckView& view)
    : ops_(ops), services_(services), view_(view)
{ }

// The text is built on the first call and lives until the program ends, so the reference stays
// valid for callers.
const QString& CheckPresenter::caption()
{
    static const QString text = QStringLiteral("Check image");
    return text;
}

void CheckPresenter::check(const QString& image, const std::string& format)
{
    image_ = image;
    format_ = format;
    // Cleared before the check, so that after a failure the list is empty and repair() returns at
    // once.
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
    showDeletedFiles();
}

void CheckPresenter::showDeletedFiles()
{
    deleted_.clear();
    recoverable_.clear();
    QStringList captions;
    // When the listing fails, both vectors stay empty and the view gets an empty list, without a
    // message.
    if (auto files = listDeletedFiles(ops_, toBytes(image_), format_)) {
        for (const DeletedFile& f : *files) {
            // Name, flag and caption are added together for each file; skipping one of them would
            // make a row point at the wrong file.
            deleted_.push_back(f.name);
            recoverable_.push_back(f.recoverable());
            captions.append(fromBytes(f.name)
                + (f.recoverable() ? QStringLiteral("  (recoverable)") : QStringLiteral("  (damaged)")));
        }
    }
    view_.showDeletedFiles(captions);
}

void CheckPresenter::restoreDeleted(int row)
{
    // Also turns away -1, which a Qt list reports when it has no current row.
    if (row < 0 || row >= int(deleted_.size()))
        return;
    const QString name = fromBytes(deleted_[std::size_t(row)]);
    UndeleteOptions options;
    if (recoverable_[std::size_t(row)]) {
        if (!services_.prompter.ask(caption(), QStringLiteral("Restore %1 into user 0?").arg(name)))
            return;
    } else {
        if (!services_.prompter.ask(caption(),
                QStringLiteral("%1 is damaged: other files hold some of its blocks. "
                               "Restore it into user 0 without them?")
                    .arg(name)))
            return;
        // Set only after the person agreed to the question about the missing blocks. A recoverable
        // file goes through with the default options.
        options.partial = true;
    }
    if (auto restored
        = undeleteImageFile(ops_, toBytes(image_), format_, deleted_[std::size_t(row)], options);
        !restored) {
        services_.prompter.message(messageCaption, fromBytes(restored.text()));
        return;
    }
    // The arguments are this object's own members, passed by reference. check() assigns them to
    // themselves, which leaves them unchanged; clearing them there first would lose the path and
    // the format.
    check(image_, format_);
}

void CheckPresenter::repair()
{
    if (findings_.isEmpty())
        return;
    if (!services_.prompter.ask(caption(),
            QStringLiteral("Repair %1? The directory is saved to a backup file "
                           "beside the image first.")
                .arg(image_)))
        return;
    auto outcome = repairImageFile(ops_, toBytes(image_), format_, {});
    if (!outcome) {
        services_.prompter.message(messageCaption, fromBytes(outcome.text()));
        return;
    }
    // One line for each entry: changes first, then damaged files, then findings left alone, and
    // last the backup. Two changes, one damaged file and a backup make four lines.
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

} // namespace brindle::ui
