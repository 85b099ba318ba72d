// What the about window does: its two links open the documentation on disk definitions
// and the licence, both shipped with the program.
#pragma once

#include "Interaction.h"

namespace brindle::ui {

class AboutPresenter {
public:
    // The prompter, when there is one, says that no browser could be started.
    explicit AboutPresenter(UrlOpener& opener, Prompter* prompter = nullptr)
        : opener_(opener), prompter_(prompter)
    { }

    void openDocumentation();
    void openLicence();

private:
    void openOrSay(const QUrl& url);

    UrlOpener& opener_;
    Prompter* prompter_;
};

} // namespace brindle::ui
