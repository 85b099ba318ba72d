// The about window: title, picture, version, credits, and two links, to the
// licence and to the documentation on disk definitions.
#pragma once

#include "AboutPresenter.h"
#include "Interaction.h"

#include <QDialog>

namespace brindle::ui {

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(UrlOpener& opener, QWidget* parent = nullptr, Prompter* prompter = nullptr);

private:
    AboutPresenter presenter_;
};

} // namespace brindle::ui
