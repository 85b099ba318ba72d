/*
 * Shows the files of an image as a table that can be sorted, and translates between the sorted
 * rows and the caller's list. showFiles makes one item per file and stores in it the file's list
 * index and, for numbers and dates, a key apart from the visible text. The item comparison reads
 * these, and a change of the header's arrow starts the sorting. selectedRows and selectRows work
 * in list indexes, so callers need not know the order on screen. Presses and moves are reported by
 * signals, while the view's own drag does nothing.
 */
#include "DetailsView.h"

#include "NaturalOrder.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMouseEvent>

#include "operations/filecmds.h"
#include "operations/operations.h"

namespace brindle::ui {

namespace {

// The order is shared with headers() and columnTexts(). showFiles also relies on User to kB, and
// Modified to Accessed, being unbroken runs. A new column has to be added in all these places.
enum Column {
    NameColumn,
    UserColumn,
    SizeColumn,
    RecordsColumn,
    KbColumn,
    AttributesColumn,
    ModifiedColumn,
    CreatedColumn,
    AccessedColumn,
    ColumnCount
};

// The list index is stored in column 0 only, whichever column is sorted; the sort key is stored in
// each number or date column.
constexpr int listRowRole = Qt::UserRole;
constexpr int sortKeyRole = Qt::UserRole + 1;

QString dateText(HostTime t)
{
    // Zero stands for no date and gives an empty cell instead of a day in 1970.
    if (t == 0)
        return QString();
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t)).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// Numbers and dates sort by their value, names by their text.
class DetailsItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares keys when both items have one, otherwise the texts, and settles ties by list index.
    // With keys, a size of 900 comes before 16384; plain text order would put "16384" first. The
    // index makes the order definite for two different files, so equal rows do not jump about
    // between sorts.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, sortKeyRole), theirs = other.data(column, sortKeyRole);
        // Two equal keys fail this test and the next one as well, and so fall through to the list
        // index. Without the inequality, equal sizes would return false here and the tie would
        // stay open.
        if (mine.isValid() && theirs.isValid() && mine != theirs)
            return mine.toLongLong() < theirs.toLongLong();
        // Name and Attributes have no key, so they are compared here.
        if (!mine.isValid() || !theirs.isValid()) {
            if (const int c = naturalCompare(text(column), other.text(column)); c != 0)
                return c < 0;
        }
        // Equal keys keep the list's order, which is the order by name.
        return data(0, listRowRole).toInt() < other.data(0, listRowRole).toInt();
    }
};

} // namespace

DetailsFileView::DetailsFileView(QWidget* parent) : FileDropTarget<QTreeWidget>(parent)
{
    setColumnCount(ColumnCount);
    setHeaderLabels(headers());
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets a press on a selected file keep the whole selection; startDrag is empty, so Qt starts
    // no drag from it.
    setDragEnabled(true);
    setDropIndicatorShown(false);
    // Until a header is clicked the rows keep the list's order; a click sorts by that
    // column, a second one turns the order round, and the arrow shows which it is. The
    // order stays through every refresh.
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // Section -1 means that no column is sorted, and showFiles tests for it. The call stands
    // before the connect below, so it does not set off a sort.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setStretchLastSection(false);
    // The header turns its own arrow on a click; the rows follow the arrow.
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
        [this](int column, Qt::SortOrder order) { sortItems(column, order); });
    header()->setToolTip(QStringLiteral("Click a column's title to sort by it; click again to reverse"));
    // Every column as wide as its texts, names whole; a narrow window scrolls sideways.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

QStringList DetailsFileView::headers()
{
    return {QStringLiteral("Name"), QStringLiteral("User"), QStringLiteral("Size"), QStringLiteral("Records"),
        QStringLiteral("kB"), QStringLiteral("Attributes"), QStringLiteral("Modified"),
        QStringLiteral("Created"), QStringLiteral("Accessed")};
}

// Joins the set attributes with spaces in a fixed order, so that equal sets give equal texts and
// sort together. Read-only with F2 gives "R/O F2"; no attribute gives an empty text.
QString DetailsFileView::attributeText(unsigned attributes)
{
    QStringList parts;
    if (attributes & AttrReadOnly)
        parts.append(QStringLiteral("R/O"));
    if (attributes & AttrSystem)
        parts.append(QStringLiteral("SYS"));
    if (attributes & AttrArchive)
        parts.append(QStringLiteral("ARC"));
    // The position in this array supplies the number shown: index 1 is AttrF2 and prints "F2".
    const unsigned userBits[] = {AttrF1, AttrF2, AttrF3, AttrF4};
    for (int i = 0; i < 4; ++i)
        if (attributes & userBits[i])
            parts.append(QStringLiteral("F%1").arg(i + 1));
    // A CP/M 3 password mode, in the words of DIR [FULL].
    if (const std::string mode = passwordModeText(attributes); !mode.empty())
        parts.append(QStringLiteral("Prot=") + QString::fromStdString(mode));
    return parts.join(QLatin1Char(' '));
}

// Returns the cells in the order of Column. The kB figure multiplies before it divides, in whole
// numbers: 3 blocks of 2048 bytes are 6144 / 1024 = 6.
QStringList DetailsFileView::columnTexts(const FileDetails& file, const QString& caption, int blockSize)
{
    return {caption, QString::number(file.user), QString::number(file.size), QString::number(file.records),
        QString::number(file.blocks * blockSize / 1024), attributeText(file.attributes),
        dateText(file.modified), dateText(file.created), dateText(file.accessed)};
}

void DetailsFileView::showFiles(
    const std::vector<FileDetails>& files, const QStringList& captions, int blockSize)
{
    // Deletes the old items and with them the selection. A caller that wants to keep it reads
    // selectedRows() first and hands the result to selectRows() afterwards.
    clear();
    bool dates[3] = {false, false, false};
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(files.size()));
    for (std::size_t row = 0; row < files.size(); ++row) {
        const FileDetails& f = files[row];
        // value() gives an empty text when there are fewer captions than files, where a plain
        // index would run past the end.
        auto* item = new DetailsItem(columnTexts(f, captions.value(static_cast<qsizetype>(row)), blockSize));
        item->setData(0, listRowRole, static_cast<int>(row));
        // Listed in column order from UserColumn on, so SizeColumn takes keys[2 - 1], the size.
        // The kB column sorts by blocks, which gives the right order because one block size holds
        // for all the files.
        const qint64 keys[] = {f.user, f.size, f.records, f.blocks};
        for (int c = UserColumn; c <= KbColumn; ++c) {
            item->setData(c, sortKeyRole, keys[c - UserColumn]);
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
        const HostTime times[] = {f.modified, f.created, f.accessed};
        for (int d = 0; d < 3; ++d) {
            // A missing date has the key 0, so in ascending order such files come before those
            // dated after 1970.
            item->setData(ModifiedColumn + d, sortKeyRole, static_cast<qint64>(times[d]));
            // One file with a date is enough to show the column for the whole list.
            dates[d] = dates[d] || times[d] != 0;
        }
        items.append(item);
    }
    // Adds the finished rows in one step; the tree owns them from here on.
    addTopLevelItems(items);
    // Dates only where the disk keeps them.
    for (int d = 0; d < 3; ++d)
        setColumnHidden(ModifiedColumn + d, !dates[d]);
    // The header keeps its arrow through clear(), but the new rows arrive in list order, so the
    // chosen sort is applied again.
    if (header()->sortIndicatorSection() >= 0 && header()->sortIndicatorSection() < ColumnCount)
        sortItems(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
}

int DetailsFileView::listRow(const QTreeWidgetItem* item) const
{
    // -1 stands for no item, so the result of itemAt can be passed in directly.
    return item == nullptr ? -1 : item->data(0, listRowRole).toInt();
}

std::vector<int> DetailsFileView::selectedRows() const
{
    std::vector<int> rows;
    for (const QTreeWidgetItem* item : selectedItems())
        rows.push_back(listRow(item));
    // selectedItems() promises no list order; sorting gives the caller ascending indexes whatever
    // the table is sorted by.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DetailsFileView::selectRows(const std::vector<int>& rows)
{
    clearSelection();
    // Goes through the rows as displayed and compares their stored indexes, so it works under any
    // sort order; indexes without a row are ignored. Each match is scrolled to, and the last one
    // on screen order decides the final position.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (std::find(rows.begin(), rows.end(), listRow(item)) != rows.end()) {
            item->setSelected(true);
            scrollToItem(item);
        }
    }
}

void DetailsFileView::startDrag(Qt::DropActions)
{ }

void DetailsFileView::mousePressEvent(QMouseEvent* event)
{
    // The base class updates the selection first, so listeners to leftPressed see the new one.
    QTreeWidget::mousePressEvent(event);
    pressOnItem_ = event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr;
    if (event->button() == Qt::LeftButton)
        emit leftPressed(event->position().toPoint(), pressOnItem_);
}

void DetailsFileView::mouseMoveEvent(QMouseEvent* event)
{
    const bool leftHeld = (event->buttons() & Qt::LeftButton) != 0;
    // After a press on a file the base class gets no moves while the button is held, or it would
    // alter the selection about to be dragged. The move is still reported below.
    if (!(leftHeld && pressOnItem_))
        QTreeWidget::mouseMoveEvent(event);
    emit mouseMoved(event->position().toPoint(), leftHeld);
}

} // namespace brindle::ui
