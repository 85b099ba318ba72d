// What the new-image window does: gather the image path, the format, up to four boot
// files and the two switches, ask, and make the image with ImageOperations.
#pragma once

#include "Definitions.h"
#include "Interaction.h"

#include "operations/operations.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace brindle::ui {

class MkfsView : public ImageChoiceView {
public:
    // The four boot-file fields, slot 0 to 3.
    virtual QString bootField(int slot) const = 0;
    virtual void setBootField(int slot, const QString& path) = 0;
    // The note under the image field; empty hides it.
    virtual void showImageNote(const QString& text) = 0;
};

class MkfsPresenter {
public:
    static constexpr int bootSlots = 4;

    // Shows a newly made image in the main window, with the format it was made with.
    using ShowMadeImage = std::function<void(const QString& path, const QString& format)>;

    MkfsPresenter(ImageOperations& ops, Services& services, MkfsView& view, ShowMadeImage showInMainWindow);

    // Once the window is built: until an image file is chosen the format list is the one
    // the definitions give without an image, the start folder's diskdefs or the shipped library.
    void start();

    void chooseImageFile(); // "Select"
    void takeDroppedImage(const QStringList& paths); // files dropped on the image field
    void setImagePath(const QString& path); // same text again does nothing
    void chooseBootFile(int slot); // "1" to "4"
    void takeDroppedBootFile(int slot, const QStringList& paths);
    void chooseFormat(int row);
    void setWholeCapacity(bool ticked);
    void setSkewBootImage(bool ticked);
    // The container the new image is written as: "raw" (the sectors alone) or a LibDsk
    // type that Brindle writes ("dsk", "imd", ...).
    void setContainerType(const QString& type) { containerType_ = type; }
    const QString& containerType() const { return containerType_; }
    // The container types offered, raw first, each with its description.
    static QStringList containerTypes(QStringList* descriptions = nullptr);
    void makeImage(); // "Make(&M)"

    const QString& imagePath() const { return image_.imagePath(); }
    const std::string& newImageFormat() const { return image_.format(); }
    const QStringList& formats() const { return image_.formats(); }
    const MkfsOptions& options() const { return options_; }

    static const QString& fileFilter();
    // The note shown when the chosen image file is there already.
    static QString replaceNote(const QString& path);

private:
    void noteImageFile();

    ImageOperations& ops_;
    Services& services_;
    MkfsView& view_;
    ImageChoice image_;
    // The two switches keep their values while the program runs: the window is made once
    // and only hidden between uses.
    MkfsOptions options_;
    QString containerType_ = QStringLiteral("raw");
    ShowMadeImage showInMainWindow_;
};

} // namespace brindle::ui
