// The main window: the image with its formats and files on the left, the
// host's folders and files on the right, Get and Put between them.
#pragma once

#include "Interaction.h"
#include "MainPresenter.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSettings;
class QSplitter;
class QTreeWidget;

namespace brindle::ui {

class ChoiceList;
class FileDropEdit;
class ImageFileView;
class HostFileView;
class DetailsFileView;
class DiskMapWindow;
class ViewerWindow;
class AboutWindow;
class MkfsWindow;

class MainWindow : public QMainWindow, public MainView {
    Q_OBJECT
public:
    MainWindow(ImageOperations& ops, Services& services, ScratchFolder& scratch, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainPresenter& presenter() { return presenter_; }

    // The windows that New and About show.
    void setCompanions(MkfsWindow* mkfs, AboutWindow* about);
    // The window's size, its splitter and the details' columns as the person left them.
    void restoreLayout(const QSettings& settings);
    void saveLayout(QSettings& settings) const;
    // Tests run the drag themselves; nullptr goes back to the real one.
    void setDragRunner(DragRunner* runner);
    // Tests answer the progress themselves; nullptr goes back to the real dialog.
    void setProgress(Progress* progress);

    // The windows the View menu opens; nullptr while none is open.
    DiskMapWindow* diskMapWindow() const { return diskMap_; }
    ViewerWindow* viewerWindow() const;

    // MainView
    void showImagePath(const QString& path) override;
    void showFormats(const QStringList& names) override;
    void showImageFiles(const QStringList& captions) override;
    std::vector<int> selectedImageFiles() const override;
    QStringList selectedHostFiles() const override;
    void showHostPlaces(const QStringList& roots, const QString& current) override;
    void showHostFolders(const std::vector<FolderEntry>& folders) override;
    void showHostFiles(const QStringList& names) override;
    void bringToFront() override;
    void runDrag(const QStringList& hostPaths) override;
    void showFileDetails(
        const std::vector<FileDetails>& files, const QStringList& captions, int blockSize) override;
    void showStatus(const QString& text) override;
    void selectFormat(int row) override;
    void selectImageFile(int row) override;
    void showDiskMap(const DiskMap& map, const QStringList& captions) override;
    void openViewer(const QString& caption, std::vector<std::uint8_t> bytes) override;
    void showReadOnly(bool readOnly, const QString& why) override;
    void showWarning(const QString& text) override;
    void showAllUserAreas() override;
    void showNote(const QString& text) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void updateEditMenu();
    void updatePopupMenu();
    void openNewImageWindow();
    void openAboutWindow();
    void showDetails(bool on);
    void openDiskMap();
    void viewCurrentFile();
    void buildImageMenu();
    void openCheckWindow();
    bool imageSelection() const;
    bool imageListHasFocus() const;

    QMetaObject::Connection focusWatch_;
    MainPresenter presenter_;
    std::unique_ptr<DragRunner> realDrag_;
    DragRunner* drag_ = nullptr;
    std::unique_ptr<Progress> realProgress_;
    DiskMapWindow* diskMap_ = nullptr;
    QPointer<ViewerWindow> viewer_;
    MkfsWindow* mkfs_ = nullptr;
    AboutWindow* about_ = nullptr;

    // Beside each control, the object name that tests and scripts find it by.
    FileDropEdit* imagePathEdit_ = nullptr; // Edit1
    QPushButton* selectButton_ = nullptr; // Button1
    ChoiceList* formatList_ = nullptr; // ListBox1
    ImageFileView* imageFileList_ = nullptr; // ListView1
    QComboBox* imageFilterCombo_ = nullptr; // ComboBox1
    QComboBox* hostRootCombo_ = nullptr; // DriveComboBox1
    QTreeWidget* hostFolderTree_ = nullptr; // DirectoryListBox1
    HostFileView* hostFileList_ = nullptr; // FileListBox1
    QComboBox* hostMaskCombo_ = nullptr; // FilterComboBox1
    QPushButton* getButton_ = nullptr; // BitBtn1
    QPushButton* putButton_ = nullptr; // BitBtn2
    QPushButton* exitButton_ = nullptr; // BitBtn3
    QPushButton* newImageButton_ = nullptr; // BitBtn4
    QMenu* fileListMenu_ = nullptr; // PopupMenu1
    QAction* getAction_ = nullptr; // imgGet1
    QAction* putAction_ = nullptr; // imgPut1
    QAction* deleteAction_ = nullptr; // Delete2
    QAction* popupDeleteAction_ = nullptr; // Delete1
    DetailsFileView* detailsView_ = nullptr; // DetailsView1
    QComboBox* userAreaCombo_ = nullptr; // UserComboBox1
    QLabel* statusLabel_ = nullptr; // StatusLabel1
    QAction* detailsAction_ = nullptr; // Details1
    QAction* diskMapAction_ = nullptr; // DiskMap1
    QAction* viewFileAction_ = nullptr; // ViewFile1
    QAction* refreshAction_ = nullptr; // Refresh1
    QAction* renameAction_ = nullptr; // Rename1
    QAction* attributesAction_ = nullptr; // Attributes1
    QAction* undeleteAction_ = nullptr; // Undelete1
    QAction* convertAction_ = nullptr; // Convert1
    QLabel* readOnlyLabel_ = nullptr; // ReadOnlyLabel1, the lock mark
    QLabel* warningLabel_ = nullptr; // WarningLabel1
    QSplitter* imageSplitter_ = nullptr; // ImageSplitter1
    bool readOnly_ = false;
};

} // namespace brindle::ui
