#include "AboutPresenter.h"

#include "ProgramInfo.h"

namespace brindle::ui {

void AboutPresenter::openDocumentation()
{
    opener_.open(ProgramInfo::documentation());
}

void AboutPresenter::openLicence()
{
    opener_.open(ProgramInfo::licence());
}

} // namespace brindle::ui
