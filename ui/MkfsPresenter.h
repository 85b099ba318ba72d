// What the new-image window does: gather the image path, the format, up to four boot
// files and the two switches, ask, and make the image with ImageOperations.
#pragma once

#include "Interaction.h"

#include "operations/operations.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace brindle::ui {

class MkfsView {
public:
    virtual ~MkfsView() = default;
    virtual void showImagePath(const QString& path) = 0;
    // Replaces the format list and selects its first name.
    virtual void showFormats(const QStringList& names) = 0;
    // The four boot-file fields, slot 0 to 3.
    virtual QString bootField(int slot) const = 0;
    virtual void setBootField(int slot, const QString& path) = 0;
    virtual void bringToFront() = 0;
};

class MkfsPresenter {
public:
    static constexpr int bootSlots = 4;

    // showInMainWindow puts a newly made image into the main window's image field.
    MkfsPresenter(ImageOperations& ops, Services& services, MkfsView& view,
                  std::function<void(const QString&)> showInMainWindow);

    void chooseImageFile();                           // "Select"
    void takeDroppedImage(const QStringList& paths);  // files dropped on the image field
    void setImagePath(const QString& path);           // same text again does nothing
    void chooseBootFile(int slot);                    // "1" to "4"
    void takeDroppedBootFile(int slot, const QStringList& paths);
    void chooseFormat(int row);
    void setWholeCapacity(bool ticked);
    void setSkewBootImage(bool ticked);
    void makeImage();                                 // "Make(&M)"

    const QString& imagePath() const { return imagePath_; }
    const std::string& newImageFormat() const { return newImageFormat_; }
    const QStringList& formats() const { return formats_; }

    static const QString& fileFilter();

private:
    bool loadFormatList();

    ImageOperations& ops_;
    Services& services_;
    MkfsView& view_;
    std::function<void(const QString&)> showInMainWindow_;

    QString imagePath_;
    QStringList formats_;
    std::string newImageFormat_;
};

}  // namespace brindle::ui
