/*
 * Adds the program's own mouse and drag behaviour to Qt's controls. Incoming drags pass through
 * acceptFileDrag, which refuses those without local files, and the accepted paths end in the
 * control's filesDropped signal. For dragging out, ImageFileView suppresses Qt's drag and reports
 * presses and moves, whereas HostFileView supplies file URLs and leaves the drag to Qt. ChoiceList
 * and ClickLabel decide from the mouse release whether a choice or a click took place.
 */
#include "Controls.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QUrl>

namespace brindle::ui {

QStringList droppedPaths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    // URLs that are not local are passed over: two files and a web link give two paths.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

bool acceptFileDrag(QDropEvent* event)
{
    if (droppedPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return false;
    }
    // The action is set before accept(), because the source may have proposed a move and could
    // then delete its file. acceptProposedAction() would bring the proposed action back.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

FileDropEdit::FileDropEdit(QWidget* parent) : FileDropTarget<QLineEdit>(parent)
{ }

ImageFileView::ImageFileView(QWidget* parent) : FileDropTarget<QListWidget>(parent)
{
    // On, so that a press on a selected file keeps the whole selection for the drag;
    // the drag itself is ours (startDrag does nothing).
    setDragEnabled(true);
    setDropIndicatorShown(false);
}

// Qt calls this when it would begin a drag of its own. The empty body leaves that to whoever
// listens to leftPressed and mouseMoved.
void ImageFileView::startDrag(Qt::DropActions)
{ }

void ImageFileView::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first, so that the selection is up to date when leftPressed is received.
    QListWidget::mousePressEvent(event);
    pressOnItem_ = event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr;
    if (event->button() == Qt::LeftButton)
        emit leftPressed(event->position().toPoint(), pressOnItem_);
}

void ImageFileView::mouseMoveEvent(QMouseEvent* event)
{
    const bool leftHeld = (event->buttons() & Qt::LeftButton) != 0;
    // A press on a file drags the selection; only a press on empty space may sweep out
    // a new selection.
    if (!(leftHeld && pressOnItem_))
        QListWidget::mouseMoveEvent(event);
    emit mouseMoved(event->position().toPoint(), leftHeld);
}

HostFileView::HostFileView(QWidget* parent) : FileDropTarget<QListWidget>(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
}

QStringList HostFileView::mimeTypes() const
{
    // Must name the format that setUrls() writes in mimeData().
    return {QStringLiteral("text/uri-list")};
}

QMimeData* HostFileView::mimeData(const QList<QListWidgetItem*>& items) const
{
    QList<QUrl> urls;
    // The item's text is taken as a file name in folder_, so setFolder has to match the rows
    // shown: "A.COM" in "/work" becomes "/work/A.COM".
    for (const QListWidgetItem* item : items)
        urls.append(QUrl::fromLocalFile(QDir(folder_).filePath(item->text())));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

ChoiceList::ChoiceList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        // A press reports its row when the button comes up, as a click.
        if (!mouseDown_)
            emit chosen(row);
    });
}

void ChoiceList::setChoices(const QStringList& names)
{
    // Holds back the list's signals until the function returns; otherwise selecting row 0 would be
    // reported as a choice. The display still updates, since the model is a separate object.
    const QSignalBlocker quiet(this);
    clear();
    addItems(names);
    if (count() > 0)
        setCurrentRow(0);
}

void ChoiceList::mousePressEvent(QMouseEvent* event)
{
    // Set before the base class handles the press, because that is where the current row changes
    // and currentRowChanged fires.
    mouseDown_ = true;
    QListWidget::mousePressEvent(event);
}

void ChoiceList::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    mouseDown_ = false;
    if (event->button() != Qt::LeftButton)
        return;
    // A click on the row already current is reported again, though no row changed. A click on the
    // blank part of a filled list reports nothing.
    if (count() == 0)
        emit chosen(-1);
    else if (itemAt(event->position().toPoint()) != nullptr)
        emit chosen(currentRow());
}

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Letting go outside the label cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace brindle::ui
