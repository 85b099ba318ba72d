/*
 * Builds the main window and serves as the view of its presenter. Clicks, drops and mouse moves on
 * the image side go to presenter_, which can call back through methods such as showImageFiles and
 * selectedImageFiles. Browsing the host side does not pass through the presenter: the root box,
 * folder tree and mask box change host_ directly, and fillHostSide or fillFileList then redraws
 * from it. Edit2Click recomputes which Edit commands are enabled from the selections and the
 * focus, so code that changes either without a signal has to call it. Controls must exist before
 * menus, and both before the first fill.
 */
#include "MdiFrame.h"

#include "AboutDlg.h"
#include "Controls.h"
#include "Masks.h"
#include "MkfsUnit.h"
#include "Pictures.h"
#include "ProgramInfo.h"
#include "QtInteraction.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace brindle::ui {

namespace {

// Text and mask alternate, as maskChoices expects. The first pair shows "All (*.*)" but carries
// the mask "*.*"; in the others both halves are equal, so a new type has to be written twice.
const QString hostMasks = QStringLiteral(
    "All (*.*)|*.*|*.c|*.c|*.h|*.h|*.com|*.com|*.hex|*.hex|*.asm|*.asm|*.mac|*.mac|*.prn|*.prn|"
    "*.lib|*.lib|*.pas|*.pas");

// Plain patterns without a display text, because the image filter hands its edit text itself to
// the presenter.
const QStringList imagePatterns{
    QStringLiteral("*.*"),   QStringLiteral("*.com"), QStringLiteral("*.hex"),
    QStringLiteral("*.mac"), QStringLiteral("*.asm"), QStringLiteral("*.c"),
    QStringLiteral("*.h"),   QStringLiteral("*.prn"), QStringLiteral("*.lib"),
    QStringLiteral("*.bas"), QStringLiteral("*.rel"), QStringLiteral("*.pas")};

// Returns the widget with its own type kept, so that creating, naming and storing it fit in one
// expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The menu creates and owns the action, so the returned pointer is valid no longer than the menu.
QAction* namedAction(QMenu* menu, const QString& text, const char* name)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

QFrame* panel(QWidget* parent, const char* name)
{
    auto* frame = named(new QFrame(parent), name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

}  // namespace

// presenter_ receives *this before any control exists, so its constructor may keep the reference
// but must not call the view. The order in the body matters too: buildMenus and QtDragRunner need
// listView1_, fillHostSide needs the host lists, and the closing Edit2Click needs the menu
// actions.
TFrameForm::TFrameForm(ImageOperations& ops, Services& services, ScratchFolder& scratch,
                       QWidget* parent)
    : QMainWindow(parent), services_(services), presenter_(ops, services, scratch, *this)
{
    setObjectName(QStringLiteral("FrameForm"));
    setWindowTitle(ProgramInfo::mainCaption());
    setWindowIcon(programIcon());
    buildControls();
    buildMenus();
    realDrag_ = std::make_unique<QtDragRunner>(listView1_);
    drag_ = realDrag_.get();
    resize(780, 500);
    fillHostSide();
    Edit2Click();
}

TFrameForm::~TFrameForm()
{
    // The controls are deleted after this body, when the window's own parts are gone; a
    // control that goes with the focus still reports it, and no report may reach us.
    QObject::disconnect(focusWatch_);
    // findChildren searches all levels, so controls nested in the panels fall silent too. The
    // focus connection needs its own disconnect above because its sender is the application
    // object, not a child of this window.
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
}

void TFrameForm::setCompanions(TMkfsForm* mkfs, TAbout* about)
{
    mkfs_ = mkfs;
    about_ = about;
}

// A runner passed in is not owned here: it has to live as long as drags may start, or be replaced
// first by a call with nullptr.
void TFrameForm::setDragRunner(DragRunner* runner)
{
    drag_ = runner != nullptr ? runner : realDrag_.get();
}

void TFrameForm::formCreate(const QStringList& arguments)
{
    presenter_.formCreate(arguments);
}

// Signals are connected at the end, after the combo boxes are filled, so that setting their first
// entries reaches neither the presenter nor host_.
void TFrameForm::buildControls()
{
    auto* central = named(new QWidget(this), "FrameFormClient");
    setCentralWidget(central);

    QFont listFont = font();
    // The format list, image file list and filter get slightly larger text than the rest: a 10
    // point window font becomes 11.5 points.
    listFont.setPointSizeF(listFont.pointSizeF() * 1.15);

    // The image side.
    QFrame* panel1 = panel(central, "Panel1");
    auto* label1 = named(new QLabel(QStringLiteral("Image File"), panel1), "Label1");
    edit1_ = named(new FileDropEdit(panel1), "Edit1");
    // Nobody can type a path here. The text changes through showImagePath, while dropped files
    // arrive as the filesDropped signal.
    edit1_->setReadOnly(true);
    edit1_->setToolTip(QStringLiteral("Push Select button"));
    button1_ = named(new QPushButton(QStringLiteral("Select"), panel1), "Button1");
    auto* label3 = named(new QLabel(QStringLiteral("Format"), panel1), "Label3");
    listBox1_ = named(new ChoiceList(panel1), "ListBox1");
    listBox1_->setToolTip(QStringLiteral("Select Format"));
    listBox1_->setFont(listFont);
    listView1_ = named(new ImageFileView(panel1), "ListView1");
    listView1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView1_->setIconSize(QSize(16, 16));
    // With this policy a right-click is reported as customContextMenuRequested, which buildMenus
    // answers with popupMenu1_.
    listView1_->setContextMenuPolicy(Qt::CustomContextMenu);
    listView1_->setFont(listFont);
    comboBox1_ = named(new QComboBox(panel1), "ComboBox1");
    comboBox1_->setEditable(true);
    // Pressing Enter on a typed pattern must not add it to the list of fixed suggestions.
    comboBox1_->setInsertPolicy(QComboBox::NoInsert);
    comboBox1_->addItems(imagePatterns);
    comboBox1_->setEditText(QStringLiteral("*.*"));
    comboBox1_->setFont(listFont);

    edit1_->setMinimumWidth(150);
    listBox1_->setMinimumWidth(190);
    listView1_->setMinimumWidth(190);
    auto* grid1 = new QGridLayout(panel1);
    grid1->addWidget(label1, 0, 0, 1, 2);
    grid1->addWidget(edit1_, 1, 0);
    grid1->addWidget(button1_, 1, 1);
    grid1->addWidget(label3, 2, 0, 1, 2);
    // The format list covers rows 3 and 4 and the file list rows 0 to 3. The filter box sits alone
    // in row 4 under the files, so both columns end at the same bottom edge, and row 3 takes the
    // spare height.
    grid1->addWidget(listBox1_, 3, 0, 2, 2);
    grid1->addWidget(listView1_, 0, 2, 4, 1);
    grid1->addWidget(comboBox1_, 4, 2);
    grid1->setRowStretch(3, 1);
    grid1->setColumnStretch(0, 1);
    grid1->setColumnStretch(2, 1);
    grid1->setHorizontalSpacing(12);

    // Get and Put between the two sides.
    bitBtn1_ = named(new QPushButton(style()->standardIcon(QStyle::SP_ArrowRight),
                                     QStringLiteral("(&G)"), central),
                     "BitBtn1");
    bitBtn1_->setToolTip(QStringLiteral("Get file from Image"));
    bitBtn2_ = named(new QPushButton(style()->standardIcon(QStyle::SP_ArrowLeft),
                                     QStringLiteral("(&P)"), central),
                     "BitBtn2");
    bitBtn2_->setToolTip(QStringLiteral("Put file to Image"));
    auto* middle = new QVBoxLayout;
    // The stretches 3 and 2 put the buttons a little below the middle: of 100 spare pixels, 60 go
    // above them and 40 below.
    middle->addStretch(3);
    middle->addWidget(bitBtn1_);
    middle->addSpacing(12);
    middle->addWidget(bitBtn2_);
    middle->addStretch(2);

    // The host side.
    QFrame* panel2 = panel(central, "Panel2");
    driveComboBox1_ = named(new QComboBox(panel2), "DriveComboBox1");
    directoryListBox1_ = named(new QTreeWidget(panel2), "DirectoryListBox1");
    directoryListBox1_->setHeaderHidden(true);
    directoryListBox1_->setRootIsDecorated(false);
    directoryListBox1_->setIndentation(10);
    // A double-click opens the folder through itemActivated; it must not also fold the branch.
    directoryListBox1_->setExpandsOnDoubleClick(false);
    directoryListBox1_->setToolTip(QStringLiteral("Double-click a folder to open it"));
    fileListBox1_ = named(new QListWidget(panel2), "FileListBox1");
    fileListBox1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    filterComboBox1_ = named(new QComboBox(panel2), "FilterComboBox1");
    for (const MaskChoice& c : maskChoices(hostMasks))
        filterComboBox1_->addItem(c.text, c.mask);

    // The host side asks for no more width than it needs; the image side takes the rest.
    for (QWidget* w : {static_cast<QWidget*>(driveComboBox1_), static_cast<QWidget*>(directoryListBox1_),
                       static_cast<QWidget*>(fileListBox1_), static_cast<QWidget*>(filterComboBox1_)}) {
        // Ignored makes the layout disregard the size hint, so long names cannot push the host
        // side wider; the minimum of 180 is what still holds.
        w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
        w->setMinimumWidth(180);
    }
    auto* box2 = new QVBoxLayout(panel2);
    box2->addWidget(driveComboBox1_);
    box2->addWidget(directoryListBox1_, 2);
    box2->addWidget(fileListBox1_, 3);
    box2->addWidget(filterComboBox1_);

    bitBtn4_ = named(new QPushButton(style()->standardIcon(QStyle::SP_FileIcon),
                                     QStringLiteral("New(&N)"), central),
                     "BitBtn4");
    bitBtn4_->setToolTip(QStringLiteral("Open Mkfs window"));
    bitBtn3_ = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                                     QStringLiteral("eXit(&X)"), central),
                     "BitBtn3");

    auto* grid = new QGridLayout(central);
    grid->addWidget(panel1, 0, 0);
    grid->addLayout(middle, 0, 1);
    grid->addWidget(panel2, 0, 2);
    grid->addWidget(bitBtn4_, 1, 0, Qt::AlignHCenter);
    grid->addWidget(bitBtn3_, 1, 2, Qt::AlignHCenter);
    // The width left beside the middle column is shared 3 to 1, so 800 pixels become 600 for the
    // image and 200 for the host, as long as both minimum widths fit.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 1);

    QWidget* const order[] = {edit1_,          button1_,           listBox1_,
                              listView1_,      comboBox1_,         bitBtn1_,
                              bitBtn2_,        driveComboBox1_,    directoryListBox1_,
                              fileListBox1_,   filterComboBox1_,   bitBtn3_,
                              bitBtn4_};
    // Each call puts a widget directly after its predecessor, so the chain has to be linked from
    // the front. Exit comes before New here, although New stands to its left.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(button1_, &QPushButton::clicked, this, [this] { presenter_.selectClicked(); });
    connect(edit1_, &FileDropEdit::filesDropped, this,
            [this](const QStringList& paths) { presenter_.imageDropped(paths); });
    connect(listBox1_, &ChoiceList::chosen, this, [this](int row) { presenter_.formatClicked(row); });
    // editTextChanged covers both typing and choosing a suggestion, so the presenter hears of each
    // change without waiting for Enter.
    connect(comboBox1_, &QComboBox::editTextChanged, this,
            [this](const QString& text) { presenter_.filterChanged(text); });
    connect(listView1_, &ImageFileView::filesDropped, this,
            [this](const QStringList& paths) { presenter_.filesDropped(paths); });
    connect(listView1_, &ImageFileView::leftPressed, this,
            [this](QPoint at, bool onItem) { presenter_.listPressed(at, onItem); });
    connect(listView1_, &ImageFileView::mouseMoved, this,
            [this](QPoint at, bool held) { presenter_.listMoved(at, held); });
    connect(listView1_, &QListWidget::itemSelectionChanged, this, [this] { Edit2Click(); });
    connect(fileListBox1_, &QListWidget::itemSelectionChanged, this, [this] { Edit2Click(); });
    // The Del key acts through the Edit menu's item, which must then be as the menu
    // would show it: enabled only while the file list has the focus.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { Edit2Click(); });
    connect(bitBtn1_, &QPushButton::clicked, this, [this] { presenter_.getClicked(); });
    connect(bitBtn2_, &QPushButton::clicked, this, [this] { presenter_.putClicked(); });
    connect(bitBtn3_, &QPushButton::clicked, this, &QWidget::close);
    connect(bitBtn4_, &QPushButton::clicked, this, [this] { Mkfs1Click(); });

    // activated is sent only when the user chooses, so fillHostSide selecting the current root
    // does not start another folder change.
    connect(driveComboBox1_, &QComboBox::activated, this,
            [this](int index) { showHostFolder(driveComboBox1_->itemData(index).toString()); });
    connect(directoryListBox1_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) {
                // The path is copied out before the call, because showHostFolder may refill the
                // tree and so delete this very item.
                showHostFolder(item->data(0, Qt::UserRole).toString());
            });
    // The mask comes from the item's data, not its text: "All (*.*)" yields "*.*". A mask concerns
    // files only, so the folder tree is left as it is.
    connect(filterComboBox1_, &QComboBox::currentIndexChanged, this, [this](int index) {
        host_.setMask(filterComboBox1_->itemData(index).toString());
        fillFileList();
    });
}

void TFrameForm::buildMenus()
{
    QMenu* file1 = named(menuBar()->addMenu(QStringLiteral("&File")), "File1");
    // The menu and the action that stands for it in the menu bar share one name, so a search by
    // name works for either type.
    file1->menuAction()->setObjectName(QStringLiteral("File1"));
    QAction* open1 = namedAction(file1, QStringLiteral("&Open"), "Open1");
    QAction* mkfs1 = namedAction(file1, QStringLiteral("&New"), "Mkfs1");
    file1->addSeparator()->setObjectName(QStringLiteral("N1"));
    QAction* exit1 = namedAction(file1, QStringLiteral("E&xit"), "Exit1");

    QMenu* edit2 = named(menuBar()->addMenu(QStringLiteral("&Edit")), "Edit2");
    edit2->menuAction()->setObjectName(QStringLiteral("Edit2"));
    imgGet1_ = namedAction(edit2, QStringLiteral("img -> &Get"), "imgGet1");
    imgPut1_ = namedAction(edit2, QStringLiteral("img <- &Put"), "imgPut1");
    delete2_ = namedAction(edit2, QStringLiteral("&Delete"), "Delete2");
    delete2_->setShortcut(QKeySequence(Qt::Key_Delete));

    QMenu* help1 = named(menuBar()->addMenu(QStringLiteral("&Help")), "Help1");
    help1->menuAction()->setObjectName(QStringLiteral("Help1"));
    QAction* online1 = namedAction(help1, QStringLiteral("On&line"), "Online1");
    QAction* about1 = namedAction(help1, QStringLiteral("&About"), "About1");

    popupMenu1_ = named(new QMenu(listView1_), "PopupMenu1");
    delete1_ = namedAction(popupMenu1_, QStringLiteral("&Delete"), "Delete1");
    delete1_->setShortcut(QKeySequence(Qt::Key_Delete));
    // Shown in the menu, active only while it is open: the window's Del is Delete2's.
    delete1_->setShortcutContext(Qt::WidgetShortcut);

    connect(open1, &QAction::triggered, this, [this] { presenter_.openClicked(); });
    connect(mkfs1, &QAction::triggered, this, [this] { Mkfs1Click(); });
    connect(exit1, &QAction::triggered, this, &QWidget::close);
    connect(edit2, &QMenu::aboutToShow, this, [this] { Edit2Click(); });
    connect(imgGet1_, &QAction::triggered, this, [this] { presenter_.getClicked(); });
    connect(imgPut1_, &QAction::triggered, this, [this] { presenter_.putClicked(); });
    connect(delete2_, &QAction::triggered, this, [this] { presenter_.deleteClicked(); });
    connect(delete1_, &QAction::triggered, this, [this] { presenter_.deleteClicked(); });
    connect(online1, &QAction::triggered, this,
            [this] { services_.opener.open(ProgramInfo::projectPage()); });
    connect(about1, &QAction::triggered, this, [this] { About1Click(); });
    connect(popupMenu1_, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    // A scroll area reports this position in the coordinates of its viewport, so the viewport has
    // to map it; mapping from the list itself would shift the menu by the frame.
    connect(listView1_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        popupMenu1_->popup(listView1_->viewport()->mapToGlobal(at));
    });
}

// Runs on selection and focus changes, after the image list is refilled and before the Edit menu
// opens. The signals are connected in buildControls, before the actions exist, hence the early
// return. delete2_ is the last of the three actions to be created, so testing it covers imgGet1_
// and imgPut1_ as well.
void TFrameForm::Edit2Click()
{
    if (delete2_ == nullptr)
        return;
    // focusWidget() is the window's own focus child, which stays the file list even while another
    // window is active.
    const EditMenuState state = MainPresenter::editMenuState(
        !listView1_->selectedItems().isEmpty(), focusWidget() == listView1_,
        !fileListBox1_->selectedItems().isEmpty());
    delete2_->setEnabled(state.deleteEnabled);
    imgGet1_->setEnabled(state.getEnabled);
    imgPut1_->setEnabled(state.putEnabled);
}

void TFrameForm::PopupMenu1Popup()
{
    // Unlike the Edit menu's Delete, this one does not ask about the focus: the menu belongs to
    // the image list, so a selection is enough.
    delete1_->setEnabled(MainPresenter::popupDeleteEnabled(!listView1_->selectedItems().isEmpty()));
}

void TFrameForm::Mkfs1Click()
{
    // Until setCompanions has supplied the window, the New button and menu item do nothing. exec()
    // returns only when that window is closed.
    if (mkfs_ != nullptr)
        mkfs_->exec();
}

void TFrameForm::About1Click()
{
    if (about_ != nullptr)
        about_->exec();
}

void TFrameForm::showHostFolder(const QString& folder)
{
    // When host_ refuses the folder, nothing is redrawn and the tree and file list keep showing
    // the previous one.
    if (host_.setFolder(folder))
        fillHostSide();
}

// Redraws the roots, the folder tree and the files from host_, in full each time. The two blockers
// keep the half-filled controls from sending signals while they are cleared and rebuilt, and each
// ends with its own block.
void TFrameForm::fillHostSide()
{
    {
        const QSignalBlocker quiet(driveComboBox1_);
        driveComboBox1_->clear();
        for (const QString& root : host_.roots())
            driveComboBox1_->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
        // The current root is found by its data; if the list lacks it, findData gives -1 and the
        // box shows no choice.
        driveComboBox1_->setCurrentIndex(driveComboBox1_->findData(host_.rootOf(host_.folder())));
    }
    {
        const QSignalBlocker quiet(directoryListBox1_);
        directoryListBox1_->clear();
        QTreeWidgetItem* shown = nullptr;
        // The entries form a path followed by its contents: each open entry becomes the parent of
        // those after it, while closed ones leave the parent unchanged. With open "/", open
        // "home", then closed "a" and "b", home lies under "/", and a and b both lie under home.
        // The order from folderEntries() therefore decides the nesting.
        for (const FolderEntry& e : host_.folderEntries()) {
            QTreeWidgetItem* item = shown == nullptr ? new QTreeWidgetItem(directoryListBox1_)
                                                     : new QTreeWidgetItem(shown);
            item->setText(0, e.name);
            item->setData(0, Qt::UserRole, e.path);
            item->setToolTip(0, e.path);
            item->setIcon(0, style()->standardIcon(e.open ? QStyle::SP_DirOpenIcon
                                                          : QStyle::SP_DirClosedIcon));
            if (e.open)
                shown = item;
        }
        directoryListBox1_->expandAll();
        // After the loop, shown is the innermost open folder, the one whose files are listed
        // below.
        directoryListBox1_->setCurrentItem(shown);
        directoryListBox1_->scrollToItem(shown);
    }
    fillFileList();
}

void TFrameForm::fillFileList()
{
    // Refilling drops the selection, so selectedHostFiles gives an empty list until the user
    // chooses again.
    fileListBox1_->clear();
    fileListBox1_->addItems(host_.files());
}

void TFrameForm::showImagePath(const QString& path)
{
    edit1_->setText(path);
    // With the cursor at the end, a path too long for the field shows its last part, the file
    // name, and the tooltip holds the whole of it.
    edit1_->setCursorPosition(path.size());
    edit1_->setToolTip(path.isEmpty() ? QStringLiteral("Push Select button") : path);
}

void TFrameForm::showFormats(const QStringList& names)
{
    listBox1_->setChoices(names);
}

void TFrameForm::showImageFiles(const QStringList& captions)
{
    listView1_->clear();
    const QIcon page(documentPicture(16));
    // Rows follow the order of the captions, because selectedImageFiles reports bare row numbers;
    // sorting this list would make them point to other files.
    for (const QString& c : captions)
        new QListWidgetItem(page, c, listView1_);
    // The new rows start unselected, so the state worked out for the old selection no longer
    // holds.
    Edit2Click();
}

std::vector<int> TFrameForm::selectedImageFiles() const
{
    std::vector<int> rows;
    // Walking the rows, instead of asking for the selected items, gives ascending order however
    // the files were clicked: row 4 and then row 1 yields 1, 4.
    for (int row = 0; row < listView1_->count(); ++row)
        if (listView1_->item(row)->isSelected())
            rows.push_back(row);
    return rows;
}

QStringList TFrameForm::selectedHostFiles() const
{
    QStringList names;
    // These are the names as listed, in list order and without a folder; hostFolder supplies that
    // part.
    for (int row = 0; row < fileListBox1_->count(); ++row)
        if (fileListBox1_->item(row)->isSelected())
            names.append(fileListBox1_->item(row)->text());
    return names;
}

QString TFrameForm::hostFolder() const
{
    return host_.folder();
}

void TFrameForm::rereadHostFolder()
{
    // Only the files are listed again; the roots and the folder tree stay as the last fillHostSide
    // left them.
    fillFileList();
}

void TFrameForm::bringToFront()
{
    // raise() only changes the stacking order; activateWindow() asks for the keyboard focus, which
    // the window system may decline to give.
    raise();
    activateWindow();
}

void TFrameForm::runDrag(const QStringList& hostPaths)
{
    // drag_ needs no null check: the constructor sets it, and setDragRunner falls back to
    // realDrag_.
    drag_->drag(hostPaths);
}

}  // namespace brindle::ui
