/*
 * Builds the whole about window in its constructor: picture, title, version and credits in a grid,
 * two labels that look and act like links, and an OK button. The window keeps nothing but its
 * presenter, which receives the opener and the prompter. A click on a link label goes to that
 * presenter, while OK closes the dialog as accepted.
 */
#include "AboutWindow.h"

#include "Controls.h"
#include "Pictures.h"
#include "ProgramInfo.h"
#include "WindowParts.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

namespace brindle::ui {

namespace {

// Changes copies of the label's font and palette and sets them back, since Qt hands both out as
// const references. This gives the look of a link and nothing more; the click itself comes from
// ClickLabel.
void looksLikeALink(QLabel* label)
{
    QFont f = label->font();
    f.setUnderline(true);
    label->setFont(f);
    QPalette p = label->palette();
    // The colour comes from the label's own palette, so it follows the desktop theme, dark or
    // light.
    p.setColor(QPalette::WindowText, p.color(QPalette::Link));
    label->setPalette(p);
}

} // namespace

AboutWindow::AboutWindow(UrlOpener& opener, QWidget* parent, Prompter* prompter)
    : QDialog(parent), presenter_(opener, prompter)
{
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(programIcon());
    setModal(true);

    // The panel has to come before the size constraint below: layout() is dereferenced there, and
    // a new dialog has no layout until one is installed.
    QFrame* panel = windowPanel(this);
    // Not resizable: the window keeps the size its contents need.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    auto* picture = named(new QLabel(panel), "Image1");
    picture->setPixmap(programPicture(32));
    picture->setFixedSize(32, 32);
    auto* titleLabel = named(new QLabel(ProgramInfo::title(), panel), "Label1");
    QFont titleFont = titleLabel->font();
    // Scales the size the label already has instead of fixing one: a 10 point font becomes 13.5
    // points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    auto* versionLabel = named(new QLabel(ProgramInfo::version(), panel), "Label3");
    auto* projectLabel = named(new QLabel(QStringLiteral("Made by the Brindle project"), panel), "Label8");
    auto* thanksLabel
        = named(new QLabel(QStringLiteral("with thanks to all its contributors"), panel), "Label2");
    auto* documentationLink
        = named(new ClickLabel(QStringLiteral("orvik edition: disk formats"), panel), "Label4");
    documentationLink->setToolTip(QStringLiteral("Open the documentation on disk definitions"));
    looksLikeALink(documentationLink);
    auto* licenceLink = named(new ClickLabel(QStringLiteral("GNU"), panel), "Label5");
    licenceLink->setToolTip(QStringLiteral("Open the licence: GNU General Public License, version 3"));
    looksLikeALink(licenceLink);
    auto* okButton = pictureButton(QStyle::SP_DialogOkButton, QStringLiteral("OK"), panel, "BitBtn1");
    okButton->setDefault(true);

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(20, 14, 20, 14);
    grid->setHorizontalSpacing(16);
    // The picture spans rows 0 and 1, beside title and version, and the licence link rows 2 and 3,
    // beside the two credit lines. The button spans both columns of row 5.
    grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(licenceLink, 2, 0, 2, 1, Qt::AlignCenter);
    grid->addWidget(titleLabel, 0, 1);
    grid->addWidget(versionLabel, 1, 1);
    grid->addWidget(projectLabel, 2, 1);
    grid->addWidget(thanksLabel, 3, 1);
    grid->addWidget(documentationLink, 4, 1);
    grid->addWidget(okButton, 5, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowMinimumHeight(1, 24);

    connect(documentationLink, &ClickLabel::clicked, this, [this] { presenter_.openDocumentation(); });
    connect(licenceLink, &ClickLabel::clicked, this, [this] { presenter_.openLicence(); });
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace brindle::ui
