// The file list's details view: one row per file with its user area, size, records, kB,
// attributes and the dates the disk keeps, sorted by a click on a column's header. Like
// the plain list it takes dropped files and reports the presses that may start a drag-out.
#pragma once

#include "Controls.h"

#include "operations/details.h"

#include <QTreeWidget>

#include <vector>

namespace brindle::ui {

class DetailsFileView : public FileDropTarget<QTreeWidget> {
    Q_OBJECT
public:
    explicit DetailsFileView(QWidget* parent = nullptr);

    // The rows in list order; each row keeps its list row, whatever the sorting.
    void showFiles(const std::vector<FileDetails>& files, const QStringList& captions, int blockSize);
    // List rows of the selected files, ascending.
    std::vector<int> selectedRows() const;
    void selectRows(const std::vector<int>& rows);
    int listRow(const QTreeWidgetItem* item) const;

    // The texts of a file's columns, as the view shows them.
    static QStringList columnTexts(const FileDetails& file, const QString& caption, int blockSize);
    static QString attributeText(unsigned attributes);
    static QStringList headers();

signals:
    void filesDropped(const QStringList& paths);
    void leftPressed(QPoint at, bool onItem);
    void mouseMoved(QPoint at, bool leftHeld);

protected:
    void filesArrived(const QStringList& paths) override { emit filesDropped(paths); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool pressOnItem_ = false;
};

} // namespace brindle::ui
