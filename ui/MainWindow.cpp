/*
 * Builds and runs the two-sided main window: a disk image's format and files on the left, a host
 * folder on the right, with buttons and menus acting between them. User actions go through signal
 * connections to presenter_, and the show..., select... and selected... methods are how the
 * widgets are filled and read. File selections travel as row numbers of the image file list,
 * whichever of the list and details views is showing. Menu and button states are recomputed by
 * updateEditMenu from the selection, the focus, the image path and readOnly_. Controls must be
 * built before menus, because the menus connect to the controls.
 */
#include "MainWindow.h"

#include "AboutWindow.h"
#include "CheckWindow.h"
#include "Controls.h"
#include "DetailsView.h"
#include "DiskMapWindow.h"
#include "Masks.h"
#include "MkfsWindow.h"
#include "Pictures.h"
#include "ProgramInfo.h"
#include "QtInteraction.h"
#include "ViewerWindow.h"
#include "WindowParts.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace brindle::ui {

namespace {

// Encodes the picture as PNG in memory. The buffer writes straight into the returned array, so no
// temporary file is needed; buildMenus uses this to embed the lock mark in a label's text.
QByteArray pngBytes(const QPixmap& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Label and mask alternate, split by bars: the first pair shows "All (*.*)" and filters by "*.*",
// the later pairs use the pattern itself as the label. Keep the entries paired when adding one.
// buildControls stores each mask as the item's data, so the label can change without changing the
// filter.
const QString hostMasks = QStringLiteral(
    "All (*.*)|*.*|*.c|*.c|*.h|*.h|*.com|*.com|*.hex|*.hex|*.asm|*.asm|*.mac|*.mac|*.prn|*.prn|"
    "*.lib|*.lib|*.pas|*.pas");

// Suggestions for the image side's filter box. The box is editable, so other patterns can be typed
// as well; the first entry equals the text the box starts with.
const QStringList imagePatterns{QStringLiteral("*.*"), QStringLiteral("*.com"), QStringLiteral("*.hex"),
    QStringLiteral("*.mac"), QStringLiteral("*.asm"), QStringLiteral("*.c"), QStringLiteral("*.h"),
    QStringLiteral("*.prn"), QStringLiteral("*.lib"), QStringLiteral("*.bas"), QStringLiteral("*.rel"),
    QStringLiteral("*.pas")};

} // namespace

// presenter_ is handed this window in the initializer list, when no control exists yet. That is
// why showHostSide waits until the controls, the menus, the drag runner and the progress display
// are all in place.
MainWindow::MainWindow(ImageOperations& ops, Services& services, ScratchFolder& scratch, QWidget* parent)
    : QMainWindow(parent), presenter_(ops, services, scratch, *this)
{
    setObjectName(QStringLiteral("FrameForm"));
    setWindowTitle(ProgramInfo::mainCaption());
    setWindowIcon(programIcon());
    buildControls();
    buildMenus();
    addCheckAction(*this, ops, services);
    // The drag runner takes the image file list, so it can only be made after buildControls. The
    // window owns this runner and the progress dialog for its whole life; drag_ and the presenter
    // merely point at them, and setDragRunner and setProgress can point them elsewhere.
    realDrag_ = std::make_unique<QtDragRunner>(imageFileList_);
    drag_ = realDrag_.get();
    realProgress_ = std::make_unique<DialogProgress>(this);
    presenter_.setProgress(realProgress_.get());
    // Wide enough for the details' main columns, and never more than the screen holds
    // (at a scale factor of 2 the default would be taller than the screen).
    QSize wanted(1000, 560);
    // Width and height are limited separately to nine tenths of the free screen area. With
    // 1280x720 free the limit is 1152x648 and the window stays 1000x560; with 960x540 free it
    // becomes 864x486.
    if (const QScreen* shown = screen())
        wanted = wanted.boundedTo(shown->availableGeometry().size() * 9 / 10);
    resize(wanted);
    presenter_.showHostSide();
    updateEditMenu();
}

// The focus connection has the application as its sender, which outlives this window. Its context
// object would end it only in the QObject destructor, but the child controls are deleted before
// that, in the QWidget destructor, so it is cut by hand here.
MainWindow::~MainWindow()
{
    // The controls are deleted after this body, when the window's own parts are gone; a
    // control that goes with the focus still reports it, and no report may reach us.
    QObject::disconnect(focusWatch_);
    silenceControls(this);
}

// Keeps plain pointers to the two dialogs, which must stay alive as long as this window may open
// them. Either may be null: the matching command then does nothing, as openNewImageWindow and
// openAboutWindow check first.
void MainWindow::setCompanions(MkfsWindow* mkfs, AboutWindow* about)
{
    mkfs_ = mkfs;
    about_ = about;
}

// Puts back what saveLayout stored, under the same keys. A missing or empty geometry, splitter or
// header entry leaves the built-in layout alone, so a first run keeps the size chosen in the
// constructor. The two switches default to off.
void MainWindow::restoreLayout(const QSettings& settings)
{
    if (const QByteArray g = settings.value(QStringLiteral("mainWindow/geometry")).toByteArray();
        !g.isEmpty())
        restoreGeometry(g);
    if (const QByteArray s = settings.value(QStringLiteral("mainWindow/imageSplitter")).toByteArray();
        !s.isEmpty())
        imageSplitter_->restoreState(s);
    if (const QByteArray h = settings.value(QStringLiteral("mainWindow/detailsHeader")).toByteArray();
        !h.isEmpty())
        detailsView_->header()->restoreState(h);
    // Checking the action emits toggled, which runs showDetails and so swaps the views. When the
    // stored value equals the current state nothing is emitted, and nothing needs to change.
    detailsAction_->setChecked(settings.value(QStringLiteral("mainWindow/details"), false).toBool());
    // The action is a local variable in buildMenus, so it is found again by its object name.
    // Renaming it there without changing it here would silently stop the setting from being
    // restored. Checking it passes the value on to the presenter through toggled.
    if (QAction* keep = findChild<QAction*>(QStringLiteral("KeepDates1")))
        keep->setChecked(settings.value(QStringLiteral("mainWindow/keepDates"), false).toBool());
}

// Counterpart of restoreLayout; a key changed in one must be changed in the other. The date
// setting is read from the presenter, which the menu item keeps informed, and not from the action.
void MainWindow::saveLayout(QSettings& settings) const
{
    settings.setValue(QStringLiteral("mainWindow/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("mainWindow/imageSplitter"), imageSplitter_->saveState());
    settings.setValue(QStringLiteral("mainWindow/detailsHeader"), detailsView_->header()->saveState());
    settings.setValue(QStringLiteral("mainWindow/details"), detailsAction_->isChecked());
    settings.setValue(QStringLiteral("mainWindow/keepDates"), presenter_.keepDates());
}

// Replaces the object that carries out drags; null goes back to the window's own. The caller keeps
// ownership, so a runner passed in must outlive its use here or be reset with null first.
void MainWindow::setDragRunner(DragRunner* runner)
{
    drag_ = runner != nullptr ? runner : realDrag_.get();
}

// Works like setDragRunner: null brings back the window's own dialog, and ownership of a passed
// object stays with the caller. The presenter holds the pointer in use.
void MainWindow::setProgress(Progress* progress)
{
    presenter_.setProgress(progress != nullptr ? progress : realProgress_.get());
}

// Creates the widgets, lays them out and connects them, in that order. The combo boxes are filled
// before their signals are connected, so filling them does not reach the presenter as if a person
// had made a choice.
void MainWindow::buildControls()
{
    auto* central = named(new QWidget(this), "FrameFormClient");
    setCentralWidget(central);

    QFont listFont = font();
    // Enlarges the font by 15 percent for the format list, the file list and the filter box; a 10
    // point font becomes 11.5 points.
    listFont.setPointSizeF(listFont.pointSizeF() * 1.15);

    // The image side.
    QFrame* imagePanel = raisedPanel(central, "Panel1");
    auto* imageLabel = named(new QLabel(QStringLiteral("Image File"), imagePanel), "Label1");
    imagePathEdit_ = named(new FileDropEdit(imagePanel), "Edit1");
    // The path is not typed: it is set through showImagePath. The field still takes dropped files,
    // which are handed to the presenter by the filesDropped connection below.
    imagePathEdit_->setReadOnly(true);
    imagePathEdit_->setToolTip(QStringLiteral("Push Select button"));
    imagePathEdit_->setAccessibleName(QStringLiteral("Image file"));
    // It takes no typing, and looks it: the window's colour, not a field's.
    imagePathEdit_->setFocusPolicy(Qt::TabFocus);
    imagePathEdit_->setBackgroundRole(QPalette::Window);
    imagePathEdit_->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
    selectButton_ = named(new QPushButton(QStringLiteral("Select"), imagePanel), "Button1");
    selectButton_->setToolTip(QStringLiteral("Choose the disk image file to open"));
    selectButton_->setAccessibleName(QStringLiteral("Choose the disk image file to open"));
    auto* formatLabel = named(new QLabel(QStringLiteral("Format"), imagePanel), "Label3");
    formatList_ = named(new ChoiceList(imagePanel), "ListBox1");
    formatList_->setToolTip(QStringLiteral("Select Format"));
    formatList_->setAccessibleName(QStringLiteral("Format of the image"));
    formatList_->setFont(listFont);
    imageFileList_ = named(new ImageFileView(imagePanel), "ListView1");
    imageFileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    imageFileList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imageFileList_->setIconSize(QSize(16, 16));
    imageFileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    imageFileList_->setFont(listFont);
    imageFileList_->setAccessibleName(QStringLiteral("Files in the image"));
    imageFilterCombo_ = named(new QComboBox(imagePanel), "ComboBox1");
    imageFilterCombo_->setEditable(true);
    // NoInsert keeps typed patterns out of the drop-down list, which stays at the fixed
    // suggestions when Enter is pressed.
    imageFilterCombo_->setInsertPolicy(QComboBox::NoInsert);
    imageFilterCombo_->addItems(imagePatterns);
    imageFilterCombo_->setEditText(QStringLiteral("*.*"));
    imageFilterCombo_->setFont(listFont);
    imageFilterCombo_->setToolTip(QStringLiteral("Show only the files whose names match this pattern"));
    imageFilterCombo_->setAccessibleName(QStringLiteral("File name filter"));
    // The details view shares the list's place; View > Details switches between them.
    detailsView_ = named(new DetailsFileView(imagePanel), "DetailsView1");
    detailsView_->setContextMenuPolicy(Qt::CustomContextMenu);
    detailsView_->setMinimumWidth(150);
    // Starts hidden, matching the unchecked Details item. The two views must not be visible
    // together, as isVisibleTo on this one decides which of them selections are read from.
    detailsView_->hide();
    userAreaCombo_ = named(new QComboBox(imagePanel), "UserComboBox1");
    userAreaCombo_->setToolTip(QStringLiteral("Show the files of one user area, or of all"));
    userAreaCombo_->setAccessibleName(QStringLiteral("User area"));
    // The item data carries the user number, with -1 for all areas, because the index is off by
    // one: index 0 is "All" and gives -1, index 1 gives user 0, and index 16 gives user 15.
    // showAllUserAreas relies on "All" being first.
    userAreaCombo_->addItem(QStringLiteral("All"), -1);
    for (int user = 0; user < 16; ++user)
        userAreaCombo_->addItem(QString::number(user), user);

    imagePathEdit_->setMinimumWidth(100);
    formatList_->setMinimumWidth(110);
    imageFileList_->setMinimumWidth(150);
    // The image and its format on the left, its files on the right, with a splitter
    // between them that the person moves and the program remembers.
    imageSplitter_ = named(new QSplitter(Qt::Horizontal, imagePanel), "ImageSplitter1");
    // Neither side can be dragged down to nothing; the minimum widths set above remain the limit.
    imageSplitter_->setChildrenCollapsible(false);
    auto* formatSide = named(new QWidget(imageSplitter_), "FormatSide1");
    auto* formatGrid = new QGridLayout(formatSide);
    formatGrid->setContentsMargins(0, 0, 0, 0);
    formatGrid->addWidget(imageLabel, 0, 0, 1, 2);
    formatGrid->addWidget(imagePathEdit_, 1, 0);
    formatGrid->addWidget(selectButton_, 1, 1);
    formatGrid->addWidget(formatLabel, 2, 0, 1, 2);
    formatGrid->addWidget(formatList_, 3, 0, 1, 2);
    formatGrid->setRowStretch(3, 1);
    auto* fileSide = named(new QWidget(imageSplitter_), "FileSide1");
    auto* fileColumn = new QVBoxLayout(fileSide);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    // These widgets were created as children of the panel and now move into the right-hand side,
    // so that they travel with the splitter and not with the panel's own layout.
    imageFileList_->setParent(fileSide);
    detailsView_->setParent(fileSide);
    imageFilterCombo_->setParent(fileSide);
    userAreaCombo_->setParent(fileSide);
    fileColumn->addWidget(imageFileList_, 1);
    fileColumn->addWidget(detailsView_, 1);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(imageFilterCombo_, 1);
    filterRow->addWidget(userAreaCombo_);
    fileColumn->addLayout(filterRow);
    // The order of these two calls fixes the indexes: 0 is the format side and 1 the file side.
    // The stretch factors and the starting sizes below depend on it. With factors 0 and 1, extra
    // width goes to the files while the format side keeps its width.
    imageSplitter_->addWidget(formatSide);
    imageSplitter_->addWidget(fileSide);
    imageSplitter_->setStretchFactor(0, 0);
    imageSplitter_->setStretchFactor(1, 1);
    imageSplitter_->setSizes({210, 520});
    auto* imageGrid = new QGridLayout(imagePanel);
    // The splitter spans rows 0 to 4 and all three columns, which leaves row 5 free for the
    // warning strip. Hidden, the strip takes no room, and the splitter gets the full height.
    imageGrid->addWidget(imageSplitter_, 0, 0, 5, 3);
    // Why the list may not show the disk as it is: a format that does not fit, an image gone.
    warningLabel_ = named(new QLabel(imagePanel), "WarningLabel1");
    warningLabel_->setWordWrap(true);
    // Plain text keeps a message literal: a name in it that contains angle brackets is not read as
    // markup.
    warningLabel_->setTextFormat(Qt::PlainText);
    warningLabel_->setStyleSheet(QStringLiteral("QLabel { background: #fff3cd; color: #5c4400; padding: 4px; "
                                                "border: 1px solid #e0c060; }"));
    warningLabel_->hide();
    imageGrid->addWidget(warningLabel_, 5, 0, 1, 3);
    imageGrid->setRowStretch(0, 1);

    // Get and Put between the two sides.
    getButton_ = pictureButton(QStyle::SP_ArrowRight, QStringLiteral("(&G)"), central, "BitBtn1");
    getButton_->setToolTip(
        QStringLiteral("Get file from Image: copy the selected files into the host folder"));
    getButton_->setAccessibleName(QStringLiteral("Copy the selected files into the host folder"));
    putButton_ = pictureButton(QStyle::SP_ArrowLeft, QStringLiteral("(&P)"), central, "BitBtn2");
    putButton_->setToolTip(QStringLiteral("Put file to Image: copy the selected host files into the image"));
    putButton_->setAccessibleName(QStringLiteral("Copy the selected host files into the image"));
    auto* middle = new QVBoxLayout;
    // Stretch 3 above and 2 below sets the buttons a little under the middle: of 100 spare pixels,
    // 60 go above and 40 below.
    middle->addStretch(3);
    middle->addWidget(getButton_);
    middle->addSpacing(12);
    middle->addWidget(putButton_);
    middle->addStretch(2);

    // The host side.
    QFrame* hostPanel = raisedPanel(central, "Panel2");
    hostRootCombo_ = named(new QComboBox(hostPanel), "DriveComboBox1");
    hostFolderTree_ = named(new QTreeWidget(hostPanel), "DirectoryListBox1");
    hostFolderTree_->setHeaderHidden(true);
    hostFolderTree_->setRootIsDecorated(false);
    hostFolderTree_->setIndentation(10);
    // A double-click opens the folder through itemActivated. If it also expanded or collapsed the
    // branch, one gesture would do two things.
    hostFolderTree_->setExpandsOnDoubleClick(false);
    hostFolderTree_->setToolTip(QStringLiteral("Double-click a folder to open it"));
    hostFileList_ = named(new HostFileView(hostPanel), "FileListBox1");
    hostFileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    hostFileList_->setAccessibleName(QStringLiteral("Files in the host folder"));
    hostFolderTree_->setAccessibleName(QStringLiteral("Host folders"));
    hostRootCombo_->setToolTip(QStringLiteral("The drive or place the host folder lies on"));
    hostRootCombo_->setAccessibleName(QStringLiteral("Host place"));
    hostMaskCombo_ = named(new QComboBox(hostPanel), "FilterComboBox1");
    // The mask goes into the item's data, where the currentIndexChanged handler reads it; the
    // label is only for display.
    for (const MaskChoice& c : maskChoices(hostMasks))
        hostMaskCombo_->addItem(c.text, c.mask);
    hostMaskCombo_->setToolTip(QStringLiteral("Show only the host files that match"));
    hostMaskCombo_->setAccessibleName(QStringLiteral("Host file filter"));

    // The host side asks for no more width than it needs; the image side takes the rest.
    for (QWidget* w : {static_cast<QWidget*>(hostRootCombo_), static_cast<QWidget*>(hostFolderTree_),
             static_cast<QWidget*>(hostFileList_), static_cast<QWidget*>(hostMaskCombo_)}) {
        // Ignored drops the horizontal size hint, so a long path or file name cannot widen the
        // host side. Only the minimum of 130 and the grid's column stretch decide its width; the
        // vertical policy stays as it was.
        w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
        w->setMinimumWidth(130);
    }
    auto* hostColumn = new QVBoxLayout(hostPanel);
    hostColumn->addWidget(hostRootCombo_);
    hostColumn->addWidget(hostFolderTree_, 2);
    hostColumn->addWidget(hostFileList_, 3);
    hostColumn->addWidget(hostMaskCombo_);

    newImageButton_ = pictureButton(QStyle::SP_FileIcon, QStringLiteral("New(&N)"), central, "BitBtn4");
    newImageButton_->setToolTip(QStringLiteral("Open Mkfs window: make a new, empty disk image"));
    newImageButton_->setAccessibleName(QStringLiteral("Make a new disk image"));
    exitButton_ = pictureButton(QStyle::SP_DialogCloseButton, QStringLiteral("eXit(&X)"), central, "BitBtn3");
    exitButton_->setToolTip(QStringLiteral("Close the program"));
    exitButton_->setAccessibleName(QStringLiteral("Close the program"));

    auto* grid = new QGridLayout(central);
    grid->addWidget(imagePanel, 0, 0);
    grid->addLayout(middle, 0, 1);
    grid->addWidget(hostPanel, 0, 2);
    grid->addWidget(newImageButton_, 1, 0, Qt::AlignHCenter);
    grid->addWidget(exitButton_, 1, 2, Qt::AlignHCenter);
    // Spare width is shared 3 to 1 between the image and host sides. The middle column has no
    // stretch and stays as wide as its buttons. Row 0 takes the spare height, so the bottom
    // buttons keep theirs.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 1);

    // Through the image side, across to the host side, then the two buttons below.
    QWidget* const order[] = {imagePathEdit_, selectButton_, formatList_, imageFileList_, detailsView_,
        imageFilterCombo_, userAreaCombo_, getButton_, putButton_, hostRootCombo_, hostFolderTree_,
        hostFileList_, hostMaskCombo_, exitButton_, newImageButton_};
    // Each call links one neighbouring pair, so the loop starts at 1; the 15 widgets need 14
    // links. A new control belongs in the array at its place in the tab sequence. A hidden view is
    // skipped when tabbing, so both file views can be listed.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(selectButton_, &QPushButton::clicked, this, [this] { presenter_.chooseImageFile(); });
    connect(imagePathEdit_, &FileDropEdit::filesDropped, this,
        [this](const QStringList& paths) { presenter_.takeDroppedImage(paths); });
    connect(formatList_, &ChoiceList::chosen, this, [this](int row) { presenter_.chooseFormat(row); });
    // Fires on each change of the text, whether typed or picked from the list, so the filter
    // follows the typing without waiting for Enter.
    connect(imageFilterCombo_, &QComboBox::editTextChanged, this,
        [this](const QString& text) { presenter_.setFilter(text); });
    connect(imageFileList_, &ImageFileView::filesDropped, this,
        [this](const QStringList& paths) { presenter_.putDroppedFiles(paths); });
    // Presses and moves are only forwarded, with the position and whether an item was hit or the
    // button is held. The details view sends the same two reports to the same handlers, so a
    // gesture is treated alike in both views.
    connect(imageFileList_, &ImageFileView::leftPressed, this,
        [this](QPoint at, bool onItem) { presenter_.listPressed(at, onItem); });
    connect(imageFileList_, &ImageFileView::mouseMoved, this,
        [this](QPoint at, bool held) { presenter_.listMoved(at, held); });
    connect(imageFileList_, &QListWidget::itemSelectionChanged, this, [this] { updateEditMenu(); });
    connect(detailsView_, &DetailsFileView::filesDropped, this,
        [this](const QStringList& paths) { presenter_.putDroppedFiles(paths); });
    connect(detailsView_, &DetailsFileView::leftPressed, this,
        [this](QPoint at, bool onItem) { presenter_.listPressed(at, onItem); });
    connect(detailsView_, &DetailsFileView::mouseMoved, this,
        [this](QPoint at, bool held) { presenter_.listMoved(at, held); });
    connect(detailsView_, &QTreeWidget::itemSelectionChanged, this, [this] { updateEditMenu(); });
    connect(imageFileList_, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem* item) { presenter_.viewFile(imageFileList_->row(item)); });
    // The details view translates its item into a row of the plain list, since viewFile is given
    // list rows from both views.
    connect(detailsView_, &QTreeWidget::itemDoubleClicked, this,
        [this](QTreeWidgetItem* item, int) { presenter_.viewFile(detailsView_->listRow(item)); });
    connect(userAreaCombo_, &QComboBox::currentIndexChanged, this,
        [this](int index) { presenter_.setUserArea(userAreaCombo_->itemData(index).toInt()); });
    // Enter on the file list gets the selected files.
    imageFileList_->installEventFilter(this);
    detailsView_->installEventFilter(this);
    connect(hostFileList_, &QListWidget::itemSelectionChanged, this, [this] { updateEditMenu(); });
    // Files dragged from the image list (its copies) or from a file manager land in the host folder.
    connect(hostFileList_, &HostFileView::filesDropped, this,
        [this](const QStringList& paths) { presenter_.takeHostDrop(paths); });
    // The Del key acts through the Edit menu's item, which must then be as the menu
    // would show it: enabled only while the file list has the focus.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { updateEditMenu(); });
    connect(getButton_, &QPushButton::clicked, this, [this] { presenter_.getFiles(); });
    connect(putButton_, &QPushButton::clicked, this, [this] { presenter_.putFiles(); });
    connect(exitButton_, &QPushButton::clicked, this, &QWidget::close);
    connect(newImageButton_, &QPushButton::clicked, this, [this] { openNewImageWindow(); });

    // Unlike currentIndexChanged, activated comes only from the person's own choice, and also when
    // the same place is picked again. The folder to show is in the item's data.
    connect(hostRootCombo_, &QComboBox::activated, this,
        [this](int index) { presenter_.showHostFolder(hostRootCombo_->itemData(index).toString()); });
    connect(hostFolderTree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        presenter_.showHostFolder(item->data(0, Qt::UserRole).toString());
    });
    connect(hostMaskCombo_, &QComboBox::currentIndexChanged, this,
        [this](int index) { presenter_.setHostMask(hostMaskCombo_->itemData(index).toString()); });
}

// Makes the menus, the status bar and the file list's popup menu, then connects them. The File,
// Edit, View and Help menus must exist before buildImageMenu runs, and that call must come before
// the popup menu is filled, since the popup borrows the rename and attributes actions made there.
void MainWindow::buildMenus()
{
    QMenu* fileMenu = named(menuBar()->addMenu(QStringLiteral("&File")), "File1");
    fileMenu->menuAction()->setObjectName(QStringLiteral("File1"));
    QAction* openAction = namedAction(fileMenu, QStringLiteral("&Open"), "Open1");
    QAction* newAction = namedAction(fileMenu, QStringLiteral("&New"), "Mkfs1");
    fileMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    QAction* exitAction = namedAction(fileMenu, QStringLiteral("E&xit"), "Exit1");
    openAction->setShortcut(QKeySequence::Open);
    newAction->setShortcut(QKeySequence::New);
    exitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* editMenu = named(menuBar()->addMenu(QStringLiteral("&Edit")), "Edit2");
    editMenu->menuAction()->setObjectName(QStringLiteral("Edit2"));
    getAction_ = namedAction(editMenu, QStringLiteral("img -> &Get"), "imgGet1");
    putAction_ = namedAction(editMenu, QStringLiteral("img <- &Put"), "imgPut1");
    deleteAction_ = namedAction(editMenu, QStringLiteral("&Delete"), "Delete2");
    deleteAction_->setShortcut(QKeySequence(Qt::Key_Delete));
    getAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    editMenu->addSeparator();
    QAction* keepDates = namedAction(editMenu, QStringLiteral("Keep the disk's da&tes on Get"), "KeepDates1");
    keepDates->setCheckable(true);
    keepDates->setToolTip(QStringLiteral(
        "Files got from the image take the modification time the disk keeps, not the time now"));
    // Listening to toggled and not triggered lets restoreLayout set the presenter's option just by
    // checking the item.
    connect(keepDates, &QAction::toggled, this, [this](bool on) { presenter_.setKeepDates(on); });
    putAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    QMenu* viewMenu = named(menuBar()->addMenu(QStringLiteral("&View")), "View1");
    viewMenu->menuAction()->setObjectName(QStringLiteral("View1"));
    detailsAction_ = namedAction(viewMenu, QStringLiteral("&Details"), "Details1");
    detailsAction_->setCheckable(true);
    detailsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    diskMapAction_ = namedAction(viewMenu, QStringLiteral("Disk &map"), "DiskMap1");
    diskMapAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    viewFileAction_ = namedAction(viewMenu, QStringLiteral("&View file"), "ViewFile1");
    viewFileAction_->setShortcut(QKeySequence(Qt::Key_F3));
    QAction* detectAction = namedAction(viewMenu, QStringLiteral("Detect &format"), "DetectFormat1");
    detectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(detectAction, &QAction::triggered, this, [this] { presenter_.detectImageFormat(); });

    QMenu* helpMenu = named(menuBar()->addMenu(QStringLiteral("&Help")), "Help1");
    helpMenu->menuAction()->setObjectName(QStringLiteral("Help1"));
    QAction* onlineAction = namedAction(helpMenu, QStringLiteral("On&line"), "Online1");
    QAction* aboutAction = namedAction(helpMenu, QStringLiteral("&About"), "About1");
    onlineAction->setShortcut(QKeySequence(Qt::Key_F1));
    aboutAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));

    statusLabel_ = named(new QLabel(this), "StatusLabel1");
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(statusLabel_, 1);
    // The lock mark and its word, at the right end of the status bar.
    readOnlyLabel_ = named(new QLabel(this), "ReadOnlyLabel1");
    const QPixmap lock = lockPicture(16);
    // A label shows either a pixmap or text, so the picture goes inside the text as a base64
    // image; that puts the lock and the word in one widget.
    readOnlyLabel_->setText(QStringLiteral("<img src=\"data:image/png;base64,%1\"> Read-only")
                                .arg(QString::fromLatin1(pngBytes(lock).toBase64())));
    readOnlyLabel_->setAccessibleName(QStringLiteral("Read-only image"));
    readOnlyLabel_->hide();
    // A permanent widget stays visible while showNote displays a temporary message; the normal
    // status text gives way to the message for that time.
    statusBar()->addPermanentWidget(readOnlyLabel_);

    buildImageMenu();
    fileListMenu_ = named(new QMenu(imageFileList_), "PopupMenu1");
    // The file list's own commands, the ones of the menus, with the same shortcuts.
    fileListMenu_->addAction(getAction_);
    fileListMenu_->addAction(viewFileAction_);
    fileListMenu_->addSeparator();
    fileListMenu_->addAction(renameAction_);
    fileListMenu_->addAction(attributesAction_);
    popupDeleteAction_ = namedAction(fileListMenu_, QStringLiteral("&Delete"), "Delete1");
    popupDeleteAction_->setShortcut(QKeySequence(Qt::Key_Delete));
    // Shown in the menu, active only while it is open: the window's Del is Delete2's.
    popupDeleteAction_->setShortcutContext(Qt::WidgetShortcut);

    // Open does not make the same presenter call as the Select button, which uses chooseImageFile;
    // keep the two apart when changing either.
    connect(
        openAction, &QAction::triggered, this, [this] { presenter_.chooseImageFileKeepingDefinitions(); });
    connect(newAction, &QAction::triggered, this, [this] { openNewImageWindow(); });
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    // Selection and focus signals do not cover all that the states depend on, such as the image
    // path, so they are worked out afresh just before the menu opens.
    connect(editMenu, &QMenu::aboutToShow, this, [this] { updateEditMenu(); });
    connect(getAction_, &QAction::triggered, this, [this] { presenter_.getFiles(); });
    connect(putAction_, &QAction::triggered, this, [this] { presenter_.putFiles(); });
    connect(deleteAction_, &QAction::triggered, this, [this] { presenter_.deleteFiles(); });
    connect(popupDeleteAction_, &QAction::triggered, this, [this] { presenter_.deleteFiles(); });
    connect(onlineAction, &QAction::triggered, this, [this] { presenter_.openProjectPage(); });
    connect(aboutAction, &QAction::triggered, this, [this] { openAboutWindow(); });
    // toggled also fires when the item is checked from code, which is how restoreLayout brings
    // back the details view.
    connect(detailsAction_, &QAction::toggled, this, [this](bool on) { showDetails(on); });
    connect(diskMapAction_, &QAction::triggered, this, [this] { openDiskMap(); });
    connect(viewFileAction_, &QAction::triggered, this, [this] { viewCurrentFile(); });
    // The requested position is relative to the viewport, not the widget's frame or header.
    // Mapping it through the view itself would put the menu too high when the header is showing.
    connect(detailsView_, &QWidget::customContextMenuRequested, this,
        [this](QPoint at) { fileListMenu_->popup(detailsView_->viewport()->mapToGlobal(at)); });
    connect(fileListMenu_, &QMenu::aboutToShow, this, [this] { updatePopupMenu(); });
    connect(imageFileList_, &QWidget::customContextMenuRequested, this,
        [this](QPoint at) { fileListMenu_->popup(imageFileList_->viewport()->mapToGlobal(at)); });
}

void MainWindow::buildImageMenu()
{
    QMenu* imageMenu = named(new QMenu(QStringLiteral("&Image"), this), "Image1");
    imageMenu->menuAction()->setObjectName(QStringLiteral("Image1"));
    // Index 2 is View in the order File, Edit, View, Help, so Image lands between Edit and View. A
    // menu added before View in buildMenus would shift this place. If there were no third entry,
    // value would give null and the menu would go to the end.
    menuBar()->insertMenu(menuBar()->actions().value(2), imageMenu);
    refreshAction_ = namedAction(imageMenu, QStringLiteral("&Refresh"), "Refresh1");
    refreshAction_->setShortcut(QKeySequence(Qt::Key_F5));
    refreshAction_->setToolTip(QStringLiteral("Read the image and the host folder again"));
    imageMenu->addSeparator();
    renameAction_ = namedAction(imageMenu, QStringLiteral("Re&name..."), "Rename1");
    renameAction_->setShortcut(QKeySequence(Qt::Key_F2));
    renameAction_->setToolTip(QStringLiteral("Give the selected file another name or user area"));
    attributesAction_ = namedAction(imageMenu, QStringLiteral("&Attributes..."), "Attributes1");
    attributesAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    attributesAction_->setToolTip(
        QStringLiteral("Set or clear read-only, system and archived of the selected files"));
    undeleteAction_ = namedAction(imageMenu, QStringLiteral("&Undelete..."), "Undelete1");
    undeleteAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    undeleteAction_->setToolTip(QStringLiteral("List the erased files of the image and bring one back"));
    imageMenu->addSeparator();
    QAction* checkAction = namedAction(imageMenu, QStringLiteral("&Check and repair..."), "CheckRepair1");
    checkAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    checkAction->setToolTip(QStringLiteral("Check the image's directory, and repair what is wrong"));
    convertAction_ = namedAction(imageMenu, QStringLiteral("Con&vert..."), "Convert1");
    convertAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    convertAction_->setToolTip(QStringLiteral("Copy the image into a new file of another container type"));
    // Copies the tips to the status bar's hints. The loop has to follow the last namedAction call,
    // as an action added later would be left out.
    for (QAction* a : imageMenu->actions())
        a->setStatusTip(a->toolTip());
    imageMenu->setToolTipsVisible(true);

    connect(refreshAction_, &QAction::triggered, this, [this] { presenter_.refresh(); });
    connect(renameAction_, &QAction::triggered, this, [this] { presenter_.renameFile(); });
    connect(attributesAction_, &QAction::triggered, this, [this] { presenter_.changeAttributes(); });
    connect(undeleteAction_, &QAction::triggered, this, [this] { openCheckWindow(); });
    connect(checkAction, &QAction::triggered, this, [this] { openCheckWindow(); });
    connect(convertAction_, &QAction::triggered, this, [this] { presenter_.convertImage(); });
    connect(imageMenu, &QMenu::aboutToShow, this, [this] { updateEditMenu(); });
}

// The check window lists the erased files too, with their Restore.
void MainWindow::openCheckWindow()
{
    // The action is looked up by name each time, so this window keeps no pointer to it. If no such
    // action exists, the command does nothing. Both Undelete and Check and repair come here.
    if (QAction* check = findChild<QAction*>(QStringLiteral("Check1")))
        check->trigger();
}

// The one place that decides which commands are available; it runs after changes of selection,
// focus, file list or read-only state, and before the menus open. Commands that write to the image
// also need it to be writable, whereas Get, Convert and View file work on a read-only image.
void MainWindow::updateEditMenu()
{
    // The controls are connected before the menus are made, so a selection or focus signal can
    // arrive while these pointers are still null. The image menu's actions come last, which is why
    // rename is tested too.
    if (deleteAction_ == nullptr || renameAction_ == nullptr)
        return;
    const EditMenuState state = MainPresenter::editMenuState(
        imageSelection(), imageListHasFocus(), !hostFileList_->selectedItems().isEmpty());
    const bool writable = !readOnly_;
    deleteAction_->setEnabled(state.deleteEnabled && writable);
    getAction_->setEnabled(state.getEnabled);
    putAction_->setEnabled(state.putEnabled && writable);
    // The button depends only on writability, not on a host selection, so it can be enabled while
    // the Put menu item is greyed out.
    putButton_->setEnabled(writable);
    const bool image = !presenter_.imagePath().isEmpty();
    // Renaming takes exactly one file: with two selected it is off, while attributes, which accept
    // several, stay on.
    renameAction_->setEnabled(writable && selectedImageFiles().size() == 1);
    attributesAction_->setEnabled(writable && imageSelection());
    undeleteAction_->setEnabled(writable && image);
    convertAction_->setEnabled(image);
    refreshAction_->setEnabled(true);
    viewFileAction_->setEnabled(imageSelection());
}

// The shared actions are refreshed first, then the popup's own Delete. Its rule asks for a
// selection and a writable image but not for the focus, which the Edit menu's Delete does take
// into account.
void MainWindow::updatePopupMenu()
{
    updateEditMenu();
    popupDeleteAction_->setEnabled(MainPresenter::popupDeleteEnabled(imageSelection()) && !readOnly_);
}

// readOnly_ must be stored before updateEditMenu runs, because the write commands are enabled from
// it. The reason appears as a tooltip on both the lock mark and the status bar.
void MainWindow::showReadOnly(bool readOnly, const QString& why)
{
    readOnly_ = readOnly;
    readOnlyLabel_->setVisible(readOnly);
    readOnlyLabel_->setToolTip(why);
    statusBar()->setToolTip(why);
    updateEditMenu();
}

// An empty text hides the strip and gives its room back to the lists.
void MainWindow::showWarning(const QString& text)
{
    warningLabel_->setText(text);
    warningLabel_->setVisible(!text.isEmpty());
}

void MainWindow::showAllUserAreas()
{
    // Blocking the box's signals keeps this reset from reaching setUserArea as though the person
    // had picked "All".
    const QSignalBlocker quiet(userAreaCombo_);
    userAreaCombo_->setCurrentIndex(0);
}

void MainWindow::showNote(const QString& text)
{
    // The note disappears after 8000 milliseconds, and the lasting text set by showStatus becomes
    // visible again.
    statusBar()->showMessage(text, 8000);
}

bool MainWindow::imageSelection() const
{
    // isVisibleTo asks whether the view would show if the window did. Plain isVisible would be
    // false before the window is first shown, and the wrong view would then be asked.
    if (detailsView_->isVisibleTo(this))
        return !detailsView_->selectedItems().isEmpty();
    return !imageFileList_->selectedItems().isEmpty();
}

bool MainWindow::imageListHasFocus() const
{
    // This is the window's own record of its focused child, not the application's focus widget. It
    // therefore still names the file list while another window, such as an open popup menu, has
    // the keyboard.
    return focusWidget() == imageFileList_ || focusWidget() == detailsView_;
}

// Swaps the two views while keeping the selection and the focus. Both must be read before the
// switch: selectedImageFiles asks whichever view is visible, and hiding a focused widget makes it
// lose the focus.
void MainWindow::showDetails(bool on)
{
    const std::vector<int> rows = selectedImageFiles();
    const bool hadFocus = imageListHasFocus();
    imageFileList_->setVisible(!on);
    detailsView_->setVisible(on);
    if (on) {
        detailsView_->selectRows(rows);
    } else {
        imageFileList_->clearSelection();
        for (int row : rows)
            imageFileList_->item(row)->setSelected(true);
    }
    // Focus returns to a file view only if one had it before, so using the menu item from
    // elsewhere does not pull the keyboard away.
    if (hadFocus)
        (on ? static_cast<QWidget*>(detailsView_) : imageFileList_)->setFocus();
    updateEditMenu();
}

void MainWindow::openDiskMap()
{
    // One map window at a most: a second request reuses the open one and brings it to the front.
    if (diskMap_ == nullptr) {
        diskMap_ = new DiskMapWindow(this);
        connect(diskMap_, &DiskMapWindow::fileChosen, this,
            [this](const std::string& listed) { presenter_.selectMappedFile(listed); });
        connect(diskMap_, &QDialog::finished, this, [this] {
            presenter_.diskMapClosed();
            // The dialog is still sending its finished signal here, so it is deleted later from
            // the event loop. The pointer is cleared at once, so that the next request makes a new
            // window and not one about to vanish.
            diskMap_->deleteLater();
            diskMap_ = nullptr;
        });
    }
    // diskMap_ has to be set before this call, because this window's showDiskMap drops a map that
    // arrives while there is no map window.
    presenter_.showDiskMap();
    diskMap_->show();
    bringWindowToFront(diskMap_);
}

// With several files selected only the first row is viewed; with none selected the command does
// nothing.
void MainWindow::viewCurrentFile()
{
    const std::vector<int> rows = selectedImageFiles();
    if (!rows.empty())
        presenter_.viewFile(rows.front());
}

// Turns Enter on either file view into Get. Return is the main key and Enter the one on the
// keypad, so both are tested. Returning true stops the view from handling the key as well; all
// other events go on to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == imageFileList_ || watched == detailsView_) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            presenter_.getFiles();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showFileDetails(
    const std::vector<FileDetails>& files, const QStringList& captions, int blockSize)
{
    detailsView_->showFiles(files, captions, blockSize);
    updateEditMenu();
}

void MainWindow::showStatus(const QString& text)
{
    statusLabel_->setText(text);
}

// With the signals blocked, setting the row from code does not come back through chosen as a new
// choice of format.
void MainWindow::selectFormat(int row)
{
    const QSignalBlocker quiet(formatList_);
    formatList_->setCurrentRow(row);
}

// Makes the given row the only selected one, in whichever view is showing. In the plain list a row
// out of range has no item, so the old selection is cleared and nothing takes its place.
void MainWindow::selectImageFile(int row)
{
    if (detailsView_->isVisibleTo(this)) {
        detailsView_->selectRows({row});
        return;
    }
    imageFileList_->clearSelection();
    if (QListWidgetItem* item = imageFileList_->item(row)) {
        item->setSelected(true);
        imageFileList_->setCurrentItem(item);
        imageFileList_->scrollToItem(item);
    }
}

void MainWindow::showDiskMap(const DiskMap& map, const QStringList& captions)
{
    if (diskMap_ != nullptr)
        diskMap_->showMap(map, captions);
}

// Gives null when no viewer exists, since the guarded pointer clears itself once the window is
// deleted.
ViewerWindow* MainWindow::viewerWindow() const
{
    return viewer_.data();
}

void MainWindow::openViewer(const QString& caption, std::vector<std::uint8_t> bytes)
{
    // One viewer at a time: a new file replaces the one shown.
    if (viewer_ != nullptr)
        viewer_->close();
    // The viewer deletes itself when closed; the guarded pointer then reads nullptr.
    viewer_ = new ViewerWindow(caption, std::move(bytes), this);
    viewer_->show();
    bringWindowToFront(viewer_);
}

// exec keeps the dialog modal: this call returns only after the dialog has been closed.
void MainWindow::openNewImageWindow()
{
    if (mkfs_ != nullptr)
        mkfs_->exec();
}

void MainWindow::openAboutWindow()
{
    if (about_ != nullptr)
        about_->exec();
}

// Each place is stored both as the label and as the data; the activated handler reads the data.
// Signals are blocked while the list is rebuilt. A current place that is not among the roots gives
// index -1, which leaves the box without a choice.
void MainWindow::showHostPlaces(const QStringList& roots, const QString& current)
{
    const QSignalBlocker quiet(hostRootCombo_);
    hostRootCombo_->clear();
    for (const QString& root : roots)
        hostRootCombo_->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
    hostRootCombo_->setCurrentIndex(hostRootCombo_->findData(current));
}

// Builds the tree from a flat list in which each open folder becomes the parent of the entries
// after it. With "/" open, "home" open, then "a" and "b" closed, "home" goes under "/" and both
// "a" and "b" go under "home". Parents must therefore come before their children.
void MainWindow::showHostFolders(const std::vector<FolderEntry>& folders)
{
    const QSignalBlocker quiet(hostFolderTree_);
    hostFolderTree_->clear();
    QTreeWidgetItem* shown = nullptr;
    for (const FolderEntry& e : folders) {
        QTreeWidgetItem* item
            = shown == nullptr ? new QTreeWidgetItem(hostFolderTree_) : new QTreeWidgetItem(shown);
        item->setText(0, e.name);
        item->setData(0, Qt::UserRole, e.path);
        item->setToolTip(0, e.path);
        item->setIcon(0, style()->standardIcon(e.open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
        if (e.open)
            shown = item;
    }
    hostFolderTree_->expandAll();
    // shown is the last open entry, the folder being displayed. If no entry was open it is null,
    // all entries sit at the top level and no item is made current.
    hostFolderTree_->setCurrentItem(shown);
    hostFolderTree_->scrollToItem(shown);
}

// The names are bare file names, so the list is also told the folder they belong to, taken from
// the presenter at this moment.
void MainWindow::showHostFiles(const QStringList& names)
{
    hostFileList_->setFolder(presenter_.hostFolder());
    hostFileList_->clear();
    hostFileList_->addItems(names);
}

void MainWindow::showImagePath(const QString& path)
{
    imagePathEdit_->setText(path);
    // With the cursor at the end, the end of a long path, where the file name is, stays in view.
    // The tooltip holds the whole path, or the starting hint when there is none.
    imagePathEdit_->setCursorPosition(path.size());
    imagePathEdit_->setToolTip(path.isEmpty() ? QStringLiteral("Push Select button") : path);
}

void MainWindow::showFormats(const QStringList& names)
{
    formatList_->setChoices(names);
}

// Items are added in the order of the captions, so a row number is also the index into that list;
// the selection and viewing calls depend on this. Each item belongs to the list widget, which
// deletes it on clear. One icon serves all of them.
void MainWindow::showImageFiles(const QStringList& captions)
{
    imageFileList_->clear();
    const QIcon page(documentPicture(16));
    for (const QString& c : captions)
        new QListWidgetItem(page, c, imageFileList_);
    updateEditMenu();
}

// Returns row numbers, not names. The plain list is walked from top to bottom, so its rows come
// out ascending whatever order they were clicked in; viewCurrentFile takes the first one.
std::vector<int> MainWindow::selectedImageFiles() const
{
    if (detailsView_->isVisibleTo(this))
        return detailsView_->selectedRows();
    std::vector<int> rows;
    for (int row = 0; row < imageFileList_->count(); ++row)
        if (imageFileList_->item(row)->isSelected())
            rows.push_back(row);
    return rows;
}

// Returns the item texts in list order, without the folder, unlike the image side's method, which
// returns rows.
QStringList MainWindow::selectedHostFiles() const
{
    QStringList names;
    for (int row = 0; row < hostFileList_->count(); ++row)
        if (hostFileList_->item(row)->isSelected())
            names.append(hostFileList_->item(row)->text());
    return names;
}

void MainWindow::bringToFront()
{
    bringWindowToFront(this);
}

// Goes through drag_, so a runner given to setDragRunner takes the place of the real mouse drag.
void MainWindow::runDrag(const QStringList& hostPaths)
{
    drag_->drag(hostPaths);
}

} // namespace brindle::ui
