// What the main window does: choosing the image and its format, listing it, Get, Put,
// Delete, drops and the drag-out. The window only shows what it is told and reports
// what the person did; every operation on an image is one call of ImageOperations.
#pragma once

#include "Interaction.h"
#include "ScratchFolder.h"

#include "operations/operations.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace brindle::ui {

class MainView {
public:
    virtual ~MainView() = default;
    virtual void showImagePath(const QString& path) = 0;
    // Replaces the format list and selects its first name.
    virtual void showFormats(const QStringList& names) = 0;
    // Replaces the file list with these captions, in this order.
    virtual void showImageFiles(const QStringList& captions) = 0;
    // Rows of the file list that are selected, from the first to the last.
    virtual std::vector<int> selectedImageFiles() const = 0;
    // Names (without folder) of the selected host files, in list order.
    virtual QStringList selectedHostFiles() const = 0;
    virtual QString hostFolder() const = 0;
    virtual void rereadHostFolder() = 0;
    virtual void bringToFront() = 0;
    // Runs the drag of these host files and returns when it has ended.
    virtual void runDrag(const QStringList& hostPaths) = 0;
};

struct EditMenuState {
    bool deleteEnabled;
    bool getEnabled;
    bool putEnabled;
};

class MainPresenter {
public:
    // Captures the working folder: definitions are looked for there second, and the
    // scratch folder lives there.
    MainPresenter(ImageOperations& ops, Services& services, ScratchFolder& scratch,
                  MainView& view);

    // The program's arguments (without its own name): the first one is the image.
    void openStartImage(const QStringList& arguments);
    void chooseImageFile();                           // "Select"
    void chooseImageFileKeepingDefinitions();         // File > Open
    void takeDroppedImage(const QStringList& paths);  // files dropped on the image field
    // The image field's text; setting the same text again does nothing.
    void setImagePath(const QString& path);

    void chooseFormat(int row);
    void setFilter(const QString& pattern);

    void getFiles();     // the selected image files to the host folder
    void putFiles();     // the selected host files into the image
    void deleteFiles();  // the selected image files, after asking
    void putDroppedFiles(const QStringList& paths);  // files dropped on the file list

    // The press on a listed file that may start a drag-out, and the moves after it.
    void listPressed(QPoint at, bool onItem);
    void listMoved(QPoint at, bool leftHeld);
    void dragOut();

    static EditMenuState editMenuState(bool imageSelection, bool listHasFocus,
                                       bool hostSelection);
    static bool popupDeleteEnabled(bool imageSelection) { return imageSelection; }

    const QString& imagePath() const { return imagePath_; }
    const std::string& currentFormat() const { return currentFormat_; }
    const QString& filter() const { return filter_; }
    const QStringList& formats() const { return formats_; }
    // Image file names as listed (user digits included), sorted by caption.
    const std::vector<std::string>& imageFiles() const { return imageFiles_; }
    const QString& startFolder() const { return startFolder_; }

    // The dialog filter of "Select" and File > Open.
    static const QString& imageFilter();

private:
    void takeChosenImage(const QString& path, bool readDefinitions);
    bool loadFormatList();
    void refreshFileList();
    std::string nameAt(int row) const;  // without the user digits
    QString captionAt(int row) const;

    ImageOperations& ops_;
    Services& services_;
    ScratchFolder& scratch_;
    MainView& view_;

    QString startFolder_;
    QString imagePath_;
    QString filter_ = QStringLiteral("*.*");
    QStringList formats_;
    std::string currentFormat_;
    std::vector<std::string> imageFiles_;

    QPoint dragStart_;
    bool dragArmed_ = false;
};

// Conversions between the window's texts and the bytes the operations take.
std::string toBytes(const QString& path);
QString fromBytes(const std::string& bytes);

}  // namespace brindle::ui
