/*
 * Draws a disk as a grid of square cells and turns mouse positions back into cells and files. The
 * view keeps its own copy of the map and works the grid out afresh from the widget's present size,
 * so painting and hit-testing agree after a resize without any stored layout. Cells are numbered
 * with the boot blocks first, and a cell's owner is a file's index or a special value for boot,
 * directory and free. The window around it shows the hover text and the totals, and turns a
 * clicked index into the file's listed name.
 */
#include "DiskMapWindow.h"

#include "Pictures.h"
#include "WindowParts.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brindle::ui {

DiskMapView::DiskMapView(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and plain hovering would
    // name nothing.
    setMouseTracking(true);
    setMinimumSize(200, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void DiskMapView::setMap(const DiskMap& map, const QStringList& captions)
{
    map_ = map;
    captions_ = captions;
    update();
}

std::int64_t DiskMapView::cellCount() const
{
    return map_.bootBlocks + static_cast<std::int64_t>(map_.owners.size());
}

// The largest square cell (with a one-pixel gap) that fits every block in the widget.
int DiskMapView::cellSize() const
{
    // Counted as at least one cell, so that a view without a map does not divide by zero.
    const std::int64_t count = std::max<std::int64_t>(1, cellCount());
    // The root of the area per cell is the ideal side, but whole columns and rows lose the rest of
    // the width and height. For 105 cells in 200 x 120 it gives 15, which holds only 13 x 8 = 104;
    // the loop goes down to 14, which holds 14 x 8 = 112.
    int size = static_cast<int>(std::sqrt(double(width()) * height() / double(count)));
    size = std::clamp(size, 3, 24);
    while (size > 3 && (width() / size) * std::int64_t(height() / size) < count)
        --size;
    return size;
}

int DiskMapView::columns() const
{
    return std::max(1, width() / cellSize());
}

QRect DiskMapView::cellRect(std::int64_t cell) const
{
    const int size = cellSize();
    const int cols = columns();
    return {static_cast<int>(cell % cols) * size, static_cast<int>(cell / cols) * size, size - 1, size - 1};
}

std::int64_t DiskMapView::cellAt(QPoint at) const
{
    const int size = cellSize();
    // The strip right of the last whole column holds no cell; without this test a point there
    // would count as the start of the next row.
    if (at.x() < 0 || at.y() < 0 || at.x() >= columns() * size)
        return -1;
    // With cells of 10 pixels in 20 columns, the point (35, 12) is row 1, column 3: cell 23.
    const std::int64_t cell = std::int64_t(at.y() / size) * columns() + at.x() / size;
    return cell < cellCount() ? cell : -1;
}

int DiskMapView::ownerOf(std::int64_t cell) const
{
    // The range is not checked here: callers pass a cell from cellAt or from a loop up to
    // cellCount.
    if (cell < map_.bootBlocks)
        return kBoot;
    return map_.owners[static_cast<std::size_t>(cell - map_.bootBlocks)];
}

QColor DiskMapView::colourOf(int owner)
{
    switch (owner) {
    case kBoot:
        return QColor(0x60, 0x60, 0x60);
    case DiskMap::kDirectory:
        return QColor(0x20, 0x30, 0x80);
    case DiskMap::kFree:
        return QColor(0xf4, 0xf4, 0xf4);
    // Saturation goes through three steps and brightness through four, so that files with similar
    // hues can still differ. File 3 gets hue 52 (412.5 less 360), saturation 150 and brightness
    // 155.
    default:
        // Neighbouring files get far-apart hues (the golden angle), never grey or blue-black.
        return QColor::fromHsv(
            static_cast<int>(std::fmod(owner * 137.508, 360.0)), 150 + owner % 3 * 40, 230 - owner % 4 * 25);
    }
}

QString DiskMapView::describeCell(std::int64_t cell) const
{
    if (cell < 0 || cell >= cellCount())
        return QString();
    const int owner = ownerOf(cell);
    if (owner == kBoot)
        return QStringLiteral("boot tracks");
    const QString block = QStringLiteral("block %1: ").arg(cell - map_.bootBlocks);
    if (owner == DiskMap::kDirectory)
        return block + QStringLiteral("directory");
    if (owner == DiskMap::kFree)
        return block + QStringLiteral("free");
    return block + captions_.value(owner);
}

void DiskMapView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const std::int64_t count = cellCount();
    for (std::int64_t cell = 0; cell < count; ++cell)
        painter.fillRect(cellRect(cell), colourOf(ownerOf(cell)));
}

void DiskMapView::mouseMoveEvent(QMouseEvent* event)
{
    emit hovered(describeCell(cellAt(event->position().toPoint())));
}

void DiskMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::int64_t cell = cellAt(event->position().toPoint());
    // An owner below zero is no file, so a click there chooses nothing.
    if (cell >= 0 && ownerOf(cell) >= 0)
        emit fileClicked(ownerOf(cell));
}

void DiskMapView::leaveEvent(QEvent*)
{
    // The empty text clears the label, which would otherwise go on naming the last cell.
    emit hovered(QString());
}

DiskMapWindow::DiskMapWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DiskMapForm"));
    setWindowTitle(QStringLiteral("Disk map"));
    setWindowIcon(programIcon());
    setModal(false);
    view_ = named(new DiskMapView(this), "DiskMapView1");
    hoverLabel_ = named(new QLabel(this), "Label1");
    hoverLabel_->setMinimumHeight(hoverLabel_->sizeHint().height());
    summaryLabel_ = named(new QLabel(this), "Label2");
    auto* column = new QVBoxLayout(this);
    column->addWidget(view_, 1);
    column->addWidget(hoverLabel_);
    column->addWidget(summaryLabel_);
    connect(view_, &DiskMapView::hovered, hoverLabel_, &QLabel::setText);
    connect(view_, &DiskMapView::fileClicked, this, [this](int index) {
        // The index is used on a list kept apart from the owners, so it is checked against that
        // list's length first.
        if (index >= 0 && index < static_cast<int>(view_->map().files.size()))
            emit fileChosen(view_->map().files[static_cast<std::size_t>(index)]);
    });
    resize(560, 420);
}

void DiskMapWindow::showMap(const DiskMap& map, const QStringList& captions)
{
    view_->setMap(map, captions);
    const auto freeBlocks = std::count(map.owners.begin(), map.owners.end(), DiskMap::kFree);
    summaryLabel_->setText(QStringLiteral("%1 blocks of %2 bytes, %3 free; grey: boot tracks, dark blue: "
                                          "directory, white: free")
                               .arg(map.owners.size())
                               .arg(map.blockSize)
                               .arg(freeBlocks));
}

} // namespace brindle::ui
