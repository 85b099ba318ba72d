#include "ViewerWindow.h"

#include "Pictures.h"
#include "WindowParts.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace brindle::ui {

ViewerPane::ViewerPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
}

void ViewerPane::setText(ViewerText* text)
{
    text_ = text;
    reset();
}

void ViewerPane::reset()
{
    updateRange();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

int ViewerPane::lineHeight() const
{
    return fontMetrics().lineSpacing();
}

int ViewerPane::linesInSight() const
{
    return std::max(1, viewport()->height() / lineHeight());
}

// A scroll bar counts in int: 32 MB in hex is 2 M lines, well inside it.
void ViewerPane::updateRange()
{
    const std::int64_t lines = text_ != nullptr ? text_->lineCount() : 0;
    verticalScrollBar()->setRange(0, static_cast<int>(std::max<std::int64_t>(0, lines - linesInSight())));
    verticalScrollBar()->setPageStep(linesInSight());
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, fontMetrics().horizontalAdvance(QLatin1Char('M')) * 100);
    horizontalScrollBar()->setPageStep(viewport()->width());
}

QStringList ViewerPane::visibleLines() const
{
    QStringList lines;
    if (text_ == nullptr)
        return lines;
    const std::int64_t first = verticalScrollBar()->value();
    for (std::int64_t i = first; i < std::min(text_->lineCount(), first + linesInSight()); ++i)
        lines.append(text_->line(i));
    return lines;
}

void ViewerPane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().base());
    painter.setPen(palette().text().color());
    const int height = lineHeight();
    const int x = 4 - horizontalScrollBar()->value();
    int y = fontMetrics().ascent();
    for (const QString& line : visibleLines()) {
        painter.drawText(x, y, line);
        y += height;
    }
}

void ViewerPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

ViewerWindow::ViewerWindow(const QString& caption, std::vector<std::uint8_t> bytes, QWidget* parent)
    : QDialog(parent), text_(std::move(bytes))
{
    setObjectName(QStringLiteral("ViewerForm"));
    setWindowTitle(caption);
    setWindowIcon(programIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    textButton_ = named(new QRadioButton(QStringLiteral("&Text"), this), "RadioButton1");
    hexButton_ = named(new QRadioButton(QStringLiteral("He&x"), this), "RadioButton2");
    auto* sizeLabel = named(new QLabel(QStringLiteral("%1 bytes").arg(text_.byteCount()), this), "Label1");
    auto* closeButton
        = pictureButton(QStyle::SP_DialogCloseButton, QStringLiteral("Close(&C)"), this, "BitBtn1");
    pane_ = named(new ViewerPane(this), "ViewerPane1");
    pane_->setText(&text_);

    auto* top = new QHBoxLayout;
    top->addWidget(textButton_);
    top->addWidget(hexButton_);
    top->addStretch(1);
    top->addWidget(sizeLabel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(pane_, 1);
    column->addWidget(closeButton, 0, Qt::AlignRight);

    textButton_->setChecked(true);
    connect(textButton_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setMode(ViewerText::Mode::Text);
    });
    connect(hexButton_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setMode(ViewerText::Mode::Hex);
    });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    setTabOrder(textButton_, hexButton_);
    setTabOrder(hexButton_, pane_);
    setTabOrder(pane_, closeButton);
    resize(640, 480);
    // A program shown as text would be one line cut at its first ^Z.
    if (ViewerText::looksBinary(text_.bytes()))
        hexButton_->setChecked(true);
}

void ViewerWindow::setMode(ViewerText::Mode mode)
{
    text_.setMode(mode);
    const QSignalBlocker quietText(textButton_), quietHex(hexButton_);
    textButton_->setChecked(mode == ViewerText::Mode::Text);
    hexButton_->setChecked(mode == ViewerText::Mode::Hex);
    pane_->reset();
}

} // namespace brindle::ui
