/*
 * Builds a fixed-size modal window showing the program's picture, title, version and credits, with
 * two clickable labels and an OK button. The constructor creates the widgets, places them in a
 * grid and connects their signals. A click on a link label goes to its handler, which takes an
 * address from ProgramInfo and passes it to the opener given at construction; the handler leaves
 * the dialog open. OK ends the dialog through accept.
 */
#include "AboutDlg.h"

#include "Controls.h"
#include "Pictures.h"
#include "ProgramInfo.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brindle::ui {

namespace {

// Returns the pointer with its own type, so a widget can be named where it is created and still
// offer calls such as setPixmap.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Font and palette are changed as copies and then set back, which leaves other widgets alone; the
// text takes the label's own Link colour.
void looksLikeALink(QLabel* label)
{
    QFont f = label->font();
    f.setUnderline(true);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Link));
    label->setPalette(p);
}

}  // namespace

TAbout::TAbout(UrlOpener& opener, QWidget* parent) : QDialog(parent), opener_(opener)
{
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(programIcon());
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Not resizable: the window keeps the size its contents need.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* panel = named(new QFrame(this), "Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);
    outer->addWidget(panel);

    auto* image1 = named(new QLabel(panel), "Image1");
    image1->setPixmap(programPicture(32));
    image1->setFixedSize(32, 32);
    auto* label1 = named(new QLabel(ProgramInfo::title(), panel), "Label1");
    QFont titleFont = label1->font();
    // Scales the inherited size, so a 10 point font gives a 13.5 point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    label1->setFont(titleFont);
    auto* label3 = named(new QLabel(ProgramInfo::version(), panel), "Label3");
    auto* label8 = named(new QLabel(QStringLiteral("Made by the Brindle project"), panel), "Label8");
    auto* label2 =
        named(new QLabel(QStringLiteral("with thanks to all its contributors"), panel), "Label2");
    auto* label4 = named(new ClickLabel(QStringLiteral("orvik edition: disk formats"), panel),
                         "Label4");
    label4->setToolTip(QStringLiteral("Open the documentation on disk definitions"));
    looksLikeALink(label4);
    auto* label5 = named(new ClickLabel(QStringLiteral("GNU"), panel), "Label5");
    label5->setToolTip(QStringLiteral("Open the licence: GNU General Public License, version 3"));
    looksLikeALink(label5);
    auto* bitBtn1 = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                          QStringLiteral("OK"), panel),
                          "BitBtn1");
    bitBtn1->setDefault(true);

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(20, 14, 20, 14);
    grid->setHorizontalSpacing(16);
    // The picture spans rows 0 and 1 and the GNU link rows 2 and 3, beside four single-row texts.
    grid->addWidget(image1, 0, 0, 2, 1, Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(label5, 2, 0, 2, 1, Qt::AlignCenter);
    grid->addWidget(label1, 0, 1);
    grid->addWidget(label3, 1, 1);
    grid->addWidget(label8, 2, 1);
    grid->addWidget(label2, 3, 1);
    grid->addWidget(label4, 4, 1);
    grid->addWidget(bitBtn1, 5, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowMinimumHeight(1, 24);

    // Passing this as context ends the connection when the dialog is destroyed, so the lambda
    // can't run on a dead object.
    connect(label4, &ClickLabel::clicked, this, [this] { Label4Click(); });
    connect(label5, &ClickLabel::clicked, this, [this] { Label5Click(); });
    connect(bitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TAbout::Label4Click()
{
    opener_.open(ProgramInfo::documentation());
}

void TAbout::Label5Click()
{
    opener_.open(ProgramInfo::licence());
}

}  // namespace brindle::ui
