// What the main and the new-image window share: the image field with the format list
// of the definitions it reads, the caption of the program's message boxes and the
// conversions between the windows' texts and the bytes the operations take.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "Interaction.h"
#include "operations/operations.h"

namespace brindle::ui {

// The caption of the program's own message boxes.
extern const QString messageCaption;

// Paths and CP/M names go to the operations as the bytes the file system holds.
std::string toBytes(const QString& path);
QString fromBytes(const std::string& bytes);

// The folder part of a path ("" when there is none).
QString folderOf(const QString& path);

// What a window shows of its image field and format list.
class ImageChoiceView {
public:
    virtual ~ImageChoiceView() = default;
    virtual void showImagePath(const QString& path) = 0;
    // Replaces the format list and selects its first name.
    virtual void showFormats(const QStringList& names) = 0;
    virtual void bringToFront() = 0;
};

// The image path and its format, chosen as both windows choose them: a new image reads
// the format names again and takes the first one. Each call that may change the format
// returns true when it did, so that the window's presenter can act on the new choice.
class ImageChoice {
public:
    ImageChoice(ImageOperations& ops, Services& services, ImageChoiceView& view);

    // A path other than the one shown: shown, the format list read again and its first
    // name chosen. Without a usable diskdefs the text is shown and the program ends with
    // status 1; the format then stays.
    bool setImagePath(const QString& path);
    // As setImagePath, the definitions read first from the diskdefs beside the image.
    bool setImagePathReadingDefinitions(const QString& path);
    // The file dialog; the chosen file's folder becomes the working folder, so that the
    // next dialog starts there. Cancelling it changes nothing.
    bool chooseWithDialog(const FileChoice& choice, bool readDefinitions);
    // Files dropped on the image field: one file is the new image, read with the
    // definitions beside it; more files change nothing.
    bool takeDrop(const QStringList& paths);
    // A click on an empty list meets no item: the format stays.
    bool chooseFormat(int row);
    // The format names read again, the diskdefs beside the image first (a definition was
    // just added there); false as loading the list is. The format chosen stays.
    bool rereadWithDefinitionsBeside();
    // The diskdefs beside the image, where a definition found for it is kept.
    std::string definitionsBeside() const;

    const QString& imagePath() const { return imagePath_; }
    const QStringList& formats() const { return formats_; }
    const std::string& format() const { return format_; }

private:
    bool loadFormatList();
    void readDefinitionsBeside(const QString& imagePath);

    ImageOperations& ops_;
    Services& services_;
    ImageChoiceView& view_;

    QString imagePath_;
    QStringList formats_;
    std::string format_;
};

} // namespace brindle::ui
