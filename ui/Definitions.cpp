/*
 * Converts between the windows' texts and file system bytes, and keeps the image path and format
 * for the windows. Dialog, drop and direct entry all end in setImagePath, which shows the path,
 * reloads the format names and takes the first. Where the definitions beside the image are wanted,
 * their path is put into the shared ops_.paths before the list is read.
 */
#include "Definitions.h"

#include <QDir>
#include <QFile>

namespace brindle::ui {

const QString messageCaption = QStringLiteral("Message Box");

std::string toBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString fromBytes(const std::string& bytes)
{
    // The size is passed along, so a zero byte within the string does not cut it short.
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/disks/a.img" gives "/disks", while both "a.img" and "/a.img" give an empty text.
    return slash < 0 ? QString() : path.left(slash);
}

ImageChoice::ImageChoice(ImageOperations& ops, Services& services, ImageChoiceView& view)
    : ops_(ops), services_(services), view_(view)
{ }

bool ImageChoice::setImagePath(const QString& path)
{
    // An unchanged path does not reload the formats, which is why rereadWithDefinitionsBeside
    // calls loadFormatList itself.
    if (path == imagePath_)
        return false;
    imagePath_ = path;
    view_.showImagePath(path);
    if (!loadFormatList())
        return false;
    // first() needs a list that is not empty, and loadFormatList returns true just in that case.
    format_ = toBytes(formats_.first());
    return true;
}

bool ImageChoice::setImagePathReadingDefinitions(const QString& path)
{
    readDefinitionsBeside(path);
    return setImagePath(path);
}

bool ImageChoice::chooseWithDialog(const FileChoice& choice, bool readDefinitions)
{
    const auto path = services_.chooser.chooseFile(choice);
    if (!path)
        return false;
    const QString folder = folderOf(*path);
    // An empty folder is read as the root, which folderOf cannot tell apart from no folder at all.
    QDir::setCurrent(folder.isEmpty() ? QStringLiteral("/") : folder);
    return readDefinitions ? setImagePathReadingDefinitions(*path) : setImagePath(*path);
}

bool ImageChoice::takeDrop(const QStringList& paths)
{
    // The window comes forward even when the drop is then refused for holding several files.
    view_.bringToFront();
    if (paths.size() != 1)
        return false;
    return setImagePathReadingDefinitions(paths.first());
}

bool ImageChoice::chooseFormat(int row)
{
    if (row < 0 || row >= formats_.size())
        return false;
    format_ = toBytes(formats_[row]);
    return true;
}

// The format names in file order; false when the program is to end for want of them.
bool ImageChoice::loadFormatList()
{
    const auto result = ops_.listFormats();
    if (!result) {
        services_.prompter.message(messageCaption, fromBytes(result.text()));
        // The list and the format are still the old ones here; returning false keeps callers from
        // taking a first name.
        services_.quit(1);
        return false;
    }
    formats_.clear();
    for (const std::string& name : *result)
        formats_.append(fromBytes(name));
    view_.showFormats(formats_);
    return !formats_.isEmpty();
}

bool ImageChoice::rereadWithDefinitionsBeside()
{
    readDefinitionsBeside(imagePath_);
    return loadFormatList();
}

std::string ImageChoice::definitionsBeside() const
{
    return toBytes(folderOf(imagePath_) + QStringLiteral("/diskdefs"));
}

void ImageChoice::readDefinitionsBeside(const QString& imagePath)
{
    ops_.paths.imageDiskdefsPath = toBytes(folderOf(imagePath) + QStringLiteral("/diskdefs"));
}

} // namespace brindle::ui
