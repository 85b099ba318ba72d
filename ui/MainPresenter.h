// What the main window does: choosing the image and its format, listing it, the host
// side's folder and mask, Get, Put, Delete, drops and the drag-out. The window only
// shows what it is told and reports what the person did; every operation on an image
// is one call of ImageOperations.
#pragma once

#include "Definitions.h"
#include "HostBrowser.h"
#include "Interaction.h"
#include "ScratchFolder.h"

#include "operations/details.h"
#include "operations/disk_map.h"
#include "operations/operations.h"

#include <QFileSystemWatcher>

#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::ui {

class MainView : public ImageChoiceView {
public:
    // Replaces the file list with these captions, in this order.
    virtual void showImageFiles(const QStringList& captions) = 0;
    // Rows of the file list that are selected, from the first to the last.
    virtual std::vector<int> selectedImageFiles() const = 0;
    // Names (without folder) of the selected host files, in list order.
    virtual QStringList selectedHostFiles() const = 0;
    // The host side: the places to start from, with the one the shown folder lies under;
    // the folders from the root down to the shown one, then its subfolders; its files.
    virtual void showHostPlaces(const QStringList& roots, const QString& current) = 0;
    virtual void showHostFolders(const std::vector<FolderEntry>& folders) = 0;
    virtual void showHostFiles(const QStringList& names) = 0;
    // Runs the drag of these host files and returns when it has ended.
    virtual void runDrag(const QStringList& hostPaths) = 0;

    // The details view's rows: the files as listed, with their captions, in list order.
    virtual void showFileDetails(
        const std::vector<FileDetails>& files, const QStringList& captions, int blockSize)
        = 0;
    virtual void showStatus(const QString& text) = 0;
    // Selects the row of the format list without choosing it again.
    virtual void selectFormat(int row) = 0;
    // Makes this row of the file list the only one selected, and shows it.
    virtual void selectImageFile(int row) = 0;
    // The disk map window, when it is open, draws this map; captions name its files.
    virtual void showDiskMap(const DiskMap& map, const QStringList& captions) = 0;
    virtual void openViewer(const QString& caption, std::vector<std::uint8_t> bytes) = 0;
    // The image may only be read: the write actions are off and a lock mark says why.
    virtual void showReadOnly(bool readOnly, const QString& why) = 0;
    // A warning above the file list (the format does not fit, the image is gone); empty hides it.
    virtual void showWarning(const QString& text) = 0;
    // The user area selector back on "All", without choosing it.
    virtual void showAllUserAreas() = 0;
    // A passing note in the status bar: what the last command did.
    virtual void showNote(const QString& text) = 0;
};

struct EditMenuState {
    bool deleteEnabled;
    bool getEnabled;
    bool putEnabled;
};

class MainPresenter {
public:
    // Captures the working folder: definitions are looked for there second, the host
    // side starts there, and the scratch folder lives there.
    MainPresenter(ImageOperations& ops, Services& services, ScratchFolder& scratch, MainView& view);

    // The program's arguments (without its own name): the first one is the image.
    void openStartImage(const QStringList& arguments);
    void chooseImageFile(); // "Select"
    void chooseImageFileKeepingDefinitions(); // File > Open
    void takeDroppedImage(const QStringList& paths); // files dropped on the image field
    // The image field's text; setting the same text again does nothing.
    void setImagePath(const QString& path);

    void chooseFormat(int row);
    void setFilter(const QString& pattern);

    // The host side as it is now; the window shows it once it is built.
    void showHostSide();
    // Another host folder, which becomes the working folder; one that cannot be entered
    // changes nothing.
    void showHostFolder(const QString& folder);
    void setHostMask(const QString& mask);

    void getFiles(); // the selected image files to the host folder
    void putFiles(); // the selected host files into the image
    void deleteFiles(); // the selected image files, after asking
    void putDroppedFiles(const QStringList& paths); // files dropped on the file list
    // Files dropped on the host list: copied into the host folder, asking before one is replaced.
    void takeHostDrop(const QStringList& paths);

    // The press on a listed file that may start a drag-out, and the moves after it.
    void listPressed(QPoint at, bool onItem);
    void listMoved(QPoint at, bool leftHeld);
    void dragOut();

    void openProjectPage(); // Help > Online

    // Edit > Keep the disk's dates: Get gives the host files the dates the disk keeps.
    void setKeepDates(bool keep) { keepDates_ = keep; }
    bool keepDates() const { return keepDates_; }
    void refresh(); // View > Refresh: the image and the host folder read again
    void renameFile(); // the selected file, to a name the person types
    void changeAttributes(); // of the selected files, as the person ticks them
    void convertImage(); // the image copied into another container type
    // The image file changed or went away under another program's hand.
    void imageChangedOnDisk();
    bool imageReadOnly() const { return readOnly_; }

    // The user area selector: -1 lists all of them.
    void setUserArea(int user);
    void viewFile(int row); // the viewer, on a double-click or View > View file
    // View > Disk map: from now on the map follows every change of the image.
    void showDiskMap();
    void diskMapClosed() { diskMapShown_ = false; }
    // A click on a file's block in the disk map selects it in the list.
    void selectMappedFile(const std::string& listedName);
    // The progress of Get, Put and Delete on many files; nullptr shows none.
    void setProgress(Progress* progress) { progress_ = progress; }
    // The New window made this image with this format: shown with that format chosen.
    void showMadeImage(const QString& path, const QString& format);
    // View > Detect format: chooses the format detection is sure of, or says why it is not.
    void detectImageFormat();

    // What a file list row shows: "3:" before the name where the user area is not 0,
    // control characters escaped.
    static QString captionOf(int user, const std::string& name);

    static EditMenuState editMenuState(bool imageSelection, bool listHasFocus, bool hostSelection);
    static bool popupDeleteEnabled(bool imageSelection) { return imageSelection; }

    const QString& imagePath() const { return image_.imagePath(); }
    const std::string& currentFormat() const { return image_.format(); }
    const QString& filter() const { return filter_; }
    const QString& hostFolder() const { return host_.folder(); }
    const QStringList& formats() const { return image_.formats(); }
    // Image file names as listed (user digits included), in list order.
    std::vector<std::string> imageFiles() const;
    int userArea() const { return userArea_; }
    const QString& startFolder() const { return startFolder_; }

    // The dialog filter of "Select" and File > Open.
    static const QString& imageFilter();

private:
    // While a command works on the rows it was given, the list stays as it was: a change
    // of the image seen meanwhile (its own writes among them) is taken once the command
    // is over. Questions and the progress run the event loop, where the watch reports.
    class Busy {
    public:
        explicit Busy(MainPresenter& presenter);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        MainPresenter& presenter_;
        bool outer_;
    };

    // After every way of opening an image: the user area selector back on All, the format
    // detected, the image watched, then listed.
    void openedImage();
    void detectOnOpen();
    // For a disk no definition names: proposals of the definition search, one of them
    // kept in the diskdefs beside the image and chosen; the row chosen, or -1.
    int searchForDefinition();
    // A format the person chose from the list: a warning when the image does not look like it.
    void weighChosenFormat();
    void watchImage();
    void noteReadOnly();
    // "what: the failure's text (its cause)." and what is left as it was.
    QString failureText(const QString& what, const Status& failed, const QString& after) const;
    QString imageName() const;
    QString putFailure(const QString& name, const Status& failed) const;
    void refuseReadOnly();
    QString deleteQuestion(const std::vector<int>& rows) const;
    void refreshFileList();
    QString hiddenFilesNote(std::size_t matching) const;
    void showDetailsAndStatus(const QStringList& captions);
    void refreshDiskMap();
    void watchHostFolder();
    // Whether to write to the image: yes when it looks like its format, else the person's
    // answer to the question (default No).
    bool mayWrite();
    std::string imageBytes() const { return toBytes(image_.imagePath()); }
    const std::string& listedAt(int row) const; // with the user digits
    std::string nameAt(int row) const; // without the user digits
    QString captionAt(int row) const;
    // The user area a put file goes to: the one selected, 0 when all are listed.
    int putArea() const { return userArea_ < 0 ? 0 : userArea_; }
    void beginWork(const QString& caption, int steps);
    bool stepWork(int done, const QString& current);
    void endWork();

    ImageOperations& ops_;
    Services& services_;
    ScratchFolder& scratch_;
    MainView& view_;
    ImageChoice image_;
    HostBrowser host_;

    QString startFolder_;
    QString filter_ = QStringLiteral("*.*");
    std::vector<FileDetails> imageFiles_;
    int userArea_ = -1;
    bool diskMapShown_ = false;
    Progress* progress_ = nullptr;
    QFileSystemWatcher hostWatch_;
    QFileSystemWatcher imageWatch_;
    bool readOnly_ = false;
    bool keepDates_ = false;
    bool busy_ = false;
    bool changedWhileBusy_ = false;
    QString hiddenNote_;

    QPoint dragStart_;
    bool dragArmed_ = false;
};

} // namespace brindle::ui
