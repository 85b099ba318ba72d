// Controls beyond Qt's own: fields that take files dropped from a file manager, the
// file list that files are dragged out of, a choice list that reports the person's
// choices only, and a label that reacts to a click.
#pragma once

#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

class QMimeData;

namespace brindle::ui {

// The local files among the URLs of a drop, in the drop's order.
QStringList droppedPaths(const QMimeData* data);

// Takes a drag or drop that brings local files, always as a copy: the file manager
// keeps its file. False, and the drag refused, when it brings none.
bool acceptFileDrag(QDropEvent* event);

// Base, taking the local files dropped on it from a file manager: each drop that
// brings some hands them to filesArrived.
template <typename Base> class FileDropTarget : public Base {
public:
    explicit FileDropTarget(QWidget* parent) : Base(parent) { this->setAcceptDrops(true); }

protected:
    virtual void filesArrived(const QStringList& paths) = 0;

    void dragEnterEvent(QDragEnterEvent* event) override { acceptFileDrag(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { acceptFileDrag(event); }
    void dropEvent(QDropEvent* event) override
    {
        if (acceptFileDrag(event))
            filesArrived(droppedPaths(event->mimeData()));
    }
};

class FileDropEdit : public FileDropTarget<QLineEdit> {
    Q_OBJECT
public:
    explicit FileDropEdit(QWidget* parent = nullptr);

signals:
    void filesDropped(const QStringList& paths);

protected:
    void filesArrived(const QStringList& paths) override { emit filesDropped(paths); }
};

// The list of CP/M files: takes dropped files, and reports the presses and moves that
// may start a drag-out (the list's own drag is off).
class ImageFileView : public FileDropTarget<QListWidget> {
    Q_OBJECT
public:
    explicit ImageFileView(QWidget* parent = nullptr);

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

// The host folder's files: dragged out as the files themselves (to the image list or to
// a file manager), and taking files dropped on it.
class HostFileView : public FileDropTarget<QListWidget> {
    Q_OBJECT
public:
    explicit HostFileView(QWidget* parent = nullptr);
    // The folder whose files the list shows, for the paths of a drag.
    void setFolder(const QString& folder) { folder_ = folder; }

signals:
    void filesDropped(const QStringList& paths);

protected:
    void filesArrived(const QStringList& paths) override { emit filesDropped(paths); }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

private:
    QString folder_;
};

// A single-choice list that reports a row the person chose, by a click or with the
// keyboard, but not the rows the program selects. A click on an empty list reports -1.
class ChoiceList : public QListWidget {
    Q_OBJECT
public:
    explicit ChoiceList(QWidget* parent = nullptr);
    // Replaces the names and selects the first one without reporting it.
    void setChoices(const QStringList& names);

signals:
    void chosen(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool mouseDown_ = false;
};

class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace brindle::ui
