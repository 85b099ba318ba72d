// What the about window does: its two links open the documentation on disk definitions
// and the licence, both shipped with the program.
#pragma once

#include "Interaction.h"

namespace brindle::ui {

class AboutPresenter {
public:
    explicit AboutPresenter(UrlOpener& opener) : opener_(opener) { }

    void openDocumentation();
    void openLicence();

private:
    UrlOpener& opener_;
};

} // namespace brindle::ui
