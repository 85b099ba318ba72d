// The disk map: every block of the disk as a small square, the boot tracks first, then
// the directory, each file in a colour of its own and the free blocks. The file under
// the mouse is named below the map; a click on one of its blocks chooses it.
#pragma once

#include "operations/disk_map.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace brindle::ui {

class DiskMapView : public QWidget {
    Q_OBJECT
public:
    explicit DiskMapView(QWidget* parent = nullptr);

    void setMap(const DiskMap& map, const QStringList& captions);
    const DiskMap& map() const { return map_; }
    // Cells: the boot tracks' blocks, then the data blocks from block 0.
    std::int64_t cellCount() const;
    // The cell at a point of the widget, -1 where there is none.
    std::int64_t cellAt(QPoint at) const;
    QRect cellRect(std::int64_t cell) const;
    // What the cell holds, as the label under the map names it.
    QString describeCell(std::int64_t cell) const;
    // The owner of a cell: a file's index, or DiskMap::kFree / kDirectory / kBoot.
    int ownerOf(std::int64_t cell) const;
    static QColor colourOf(int owner);

    static constexpr int kBoot = -3;

    QSize sizeHint() const override { return {520, 360}; }

signals:
    void hovered(const QString& text);
    void fileClicked(int fileIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int cellSize() const;
    int columns() const;

    DiskMap map_;
    QStringList captions_;
};

class DiskMapWindow : public QDialog {
    Q_OBJECT
public:
    explicit DiskMapWindow(QWidget* parent = nullptr);

    void showMap(const DiskMap& map, const QStringList& captions);
    DiskMapView* view() const { return view_; }

signals:
    // The listed name of the file whose block was clicked.
    void fileChosen(const std::string& listedName);

private:
    DiskMapView* view_ = nullptr; // DiskMapView1
    QLabel* hoverLabel_ = nullptr; // Label1
    QLabel* summaryLabel_ = nullptr; // Label2
};

} // namespace brindle::ui
