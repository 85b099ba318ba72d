/*
 * Opens the documentation or licence address and can warn when that fails.
 */
#include "AboutPresenter.h"

#include "ProgramInfo.h"

namespace brindle::ui {

void AboutPresenter::openDocumentation()
{
    openOrSay(ProgramInfo::documentation());
}

void AboutPresenter::openLicence()
{
    openOrSay(ProgramInfo::licence());
}

void AboutPresenter::openOrSay(const QUrl& url)
{
    // The attempt comes first, so a null prompter only silences the warning; local files appear as
    // plain paths.
    if (!opener_.tryOpen(url) && prompter_ != nullptr)
        prompter_->warning(QStringLiteral("About"),
            QStringLiteral("Nothing could be started to show %1.\n\nOpen it by hand.")
                .arg(url.isLocalFile() ? url.toLocalFile() : url.toString()));
}

} // namespace brindle::ui
