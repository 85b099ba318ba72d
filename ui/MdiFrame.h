// TFrameForm, the main window: the image with its formats and files on the left, the
// host's folders and files on the right, Get and Put between them.
#pragma once

#include "HostBrowser.h"
#include "Interaction.h"
#include "MainPresenter.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QComboBox;
class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace brindle::ui {

class ChoiceList;
class FileDropEdit;
class ImageFileView;
class TAbout;
class TMkfsForm;

class TFrameForm : public QMainWindow, public MainView {
    Q_OBJECT
public:
    TFrameForm(ImageOperations& ops, Services& services, ScratchFolder& scratch,
               QWidget* parent = nullptr);
    ~TFrameForm() override;

    MainPresenter& presenter() { return presenter_; }
    const HostBrowser& hostBrowser() const { return host_; }

    // The windows that New and About show.
    void setCompanions(TMkfsForm* mkfs, TAbout* about);
    // Tests run the drag themselves; nullptr goes back to the real one.
    void setDragRunner(DragRunner* runner);

    // OnCreate: the program's arguments, without its own name.
    void formCreate(const QStringList& arguments);

    // Shows another host folder (and makes it the working folder).
    void showHostFolder(const QString& folder);

    // MainView
    void showImagePath(const QString& path) override;
    void showFormats(const QStringList& names) override;
    void showImageFiles(const QStringList& captions) override;
    std::vector<int> selectedImageFiles() const override;
    QStringList selectedHostFiles() const override;
    QString hostFolder() const override;
    void rereadHostFolder() override;
    void bringToFront() override;
    void runDrag(const QStringList& hostPaths) override;

private:
    void buildControls();
    void buildMenus();
    void fillHostSide();
    void fillFileList();
    void Edit2Click();
    void PopupMenu1Popup();
    void Mkfs1Click();
    void About1Click();

    Services& services_;
    QMetaObject::Connection focusWatch_;
    HostBrowser host_;
    MainPresenter presenter_;
    std::unique_ptr<DragRunner> realDrag_;
    DragRunner* drag_ = nullptr;
    TMkfsForm* mkfs_ = nullptr;
    TAbout* about_ = nullptr;

    FileDropEdit* edit1_ = nullptr;
    QPushButton* button1_ = nullptr;
    ChoiceList* listBox1_ = nullptr;
    ImageFileView* listView1_ = nullptr;
    QComboBox* comboBox1_ = nullptr;
    QComboBox* driveComboBox1_ = nullptr;
    QTreeWidget* directoryListBox1_ = nullptr;
    QListWidget* fileListBox1_ = nullptr;
    QComboBox* filterComboBox1_ = nullptr;
    QPushButton* bitBtn1_ = nullptr;
    QPushButton* bitBtn2_ = nullptr;
    QPushButton* bitBtn3_ = nullptr;
    QPushButton* bitBtn4_ = nullptr;
    QMenu* popupMenu1_ = nullptr;
    QAction* imgGet1_ = nullptr;
    QAction* imgPut1_ = nullptr;
    QAction* delete2_ = nullptr;
    QAction* delete1_ = nullptr;
};

}  // namespace brindle::ui
