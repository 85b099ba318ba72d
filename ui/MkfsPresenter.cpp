#include "MkfsPresenter.h"

#include "Definitions.h"
#include "MainPresenter.h"
#include "Masks.h"

#include <QDir>

namespace brindle::ui {

const QString& MkfsPresenter::fileFilter()
{
    static const QString filter = QStringLiteral(
        "*.*|*.*|*.dsk|*.dsk|*.ddi|*.ddi|*.bin|*.bin|*.com|*.com|diskimage|diskimage");
    return filter;
}

MkfsPresenter::MkfsPresenter(ImageOperations& ops, Services& services, MkfsView& view,
                             std::function<void(const QString&)> showInMainWindow)
    : ops_(ops), services_(services), view_(view), showInMainWindow_(std::move(showInMainWindow))
{
}

void MkfsPresenter::chooseImageFile()
{
    // The new image usually does not exist yet, so a new name may be typed.
    const auto path = services_.chooser.chooseFile({dialogFilters(fileFilter()), true});
    if (!path)
        return;
    const QString folder = folderOf(*path);
    QDir::setCurrent(folder.isEmpty() ? QStringLiteral("/") : folder);
    readDefinitionsBeside(ops_, *path);
    setImagePath(*path);
}

void MkfsPresenter::takeDroppedImage(const QStringList& paths)
{
    view_.bringToFront();
    if (paths.size() != 1)
        return;
    readDefinitionsBeside(ops_, paths.first());
    setImagePath(paths.first());
}

void MkfsPresenter::setImagePath(const QString& path)
{
    if (path == imagePath_)
        return;
    imagePath_ = path;
    view_.showImagePath(path);
    if (!loadFormatList())
        return;
    newImageFormat_ = toBytes(formats_.first());
}

bool MkfsPresenter::loadFormatList()
{
    auto names = loadFormatNames(ops_, services_);
    if (!names)
        return false;
    formats_ = *names;
    view_.showFormats(formats_);
    return !formats_.isEmpty();
}

void MkfsPresenter::chooseBootFile(int slot)
{
    if (slot < 0 || slot >= bootSlots)
        return;
    if (const auto path = services_.chooser.chooseFile({dialogFilters(fileFilter()), true}))
        view_.setBootField(slot, *path);
}

void MkfsPresenter::takeDroppedBootFile(int slot, const QStringList& paths)
{
    view_.bringToFront();
    if (paths.size() != 1 || slot < 0 || slot >= bootSlots)
        return;
    view_.setBootField(slot, paths.first());
}

void MkfsPresenter::chooseFormat(int row)
{
    // A click on an empty list meets no item and leaves the choice as it was.
    if (row < 0 || row >= formats_.size())
        return;
    newImageFormat_ = toBytes(formats_[row]);
}

void MkfsPresenter::setWholeCapacity(bool ticked)
{
    ops_.wholeCapacity = ticked;
}

void MkfsPresenter::setSkewBootImage(bool ticked)
{
    ops_.skewBootImage = ticked;
}

void MkfsPresenter::makeImage()
{
    if (imagePath_.isEmpty())
        return;
    // Every slot is handed on, empty ones too: the first empty slot ends the boot files,
    // which is why the fields are to be filled in order.
    std::vector<std::string> bootFiles;
    for (int slot = 0; slot < bootSlots; ++slot)
        bootFiles.push_back(toBytes(view_.bootField(slot)));
    if (!services_.prompter.ask(QStringLiteral("check"),
                                QStringLiteral("Make file with this setting. Ok?")))
        return;
    if (const auto error = ops_.makeFileSystem(toBytes(imagePath_), newImageFormat_, bootFiles)) {
        services_.prompter.message(messageCaption, fromBytes(*error));
        return;
    }
    services_.prompter.message(messageCaption, QStringLiteral("Completed!"));
    if (showInMainWindow_)
        showInMainWindow_(imagePath_);
}

}  // namespace brindle::ui
