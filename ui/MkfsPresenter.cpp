/*
 * Turns what the user does in the new-image window into a new disk image file. The image path and
 * format are held by an ImageChoice, the switches and the container type by the presenter itself,
 * while the boot file names stay in the view's fields and are read when the image is made. Methods
 * that change the image path refresh the note about an existing file afterwards. makeImage starts
 * work only after its questions are answered, and a finished image is handed on to the main
 * window.
 */
#include "MkfsPresenter.h"

#include "operations/filecmds.h"

#include "Masks.h"

#include <QFileInfo>

#include <memory>

namespace brindle::ui {

const QString& MkfsPresenter::fileFilter()
{
    static const QString filter
        = QStringLiteral("*.*|*.*|*.dsk|*.dsk|*.ddi|*.ddi|*.bin|*.bin|*.com|*.com|diskimage|diskimage");
    return filter;
}

MkfsPresenter::MkfsPresenter(
    ImageOperations& ops, Services& services, MkfsView& view, ShowMadeImage showInMainWindow)
    : ops_(ops),
      services_(services),
      view_(view),
      image_(ops, services, view),
      showInMainWindow_(std::move(showInMainWindow))
{ }

void MkfsPresenter::start()
{
    // A separate object is used so that clearing imageDiskdefsPath does not touch the shared ops_.
    // Its paths have to be copied because the constructor is given only the clock and the opener.
    ImageOperations withoutImage(ops_.clock(), ops_.opener());
    withoutImage.paths = ops_.paths;
    withoutImage.paths.imageDiskdefsPath.clear();
    // Nothing to show is no failure yet: choosing the image reports it.
    if (const auto names = withoutImage.listFormats()) {
        QStringList formats;
        for (const std::string& name : *names)
            formats.append(fromBytes(name));
        view_.showFormats(formats);
    }
}

QString MkfsPresenter::replaceNote(const QString& path)
{
    return QStringLiteral("%1 exists and will be replaced").arg(QFileInfo(path).fileName());
}

void MkfsPresenter::noteImageFile()
{
    const QString& path = image_.imagePath();
    // An empty text hides the note, so a path that is empty or names no existing file also removes
    // an earlier note. image_ must hold the new path before this runs.
    view_.showImageNote(!path.isEmpty() && QFileInfo::exists(path) ? replaceNote(path) : QString());
}

void MkfsPresenter::chooseImageFile()
{
    // The new image usually does not exist yet, so a new name may be typed.
    image_.chooseWithDialog({dialogFilters(fileFilter()), true, QStringLiteral("New image file")}, true);
    noteImageFile();
}

void MkfsPresenter::takeDroppedImage(const QStringList& paths)
{
    image_.takeDrop(paths);
    noteImageFile();
}

void MkfsPresenter::setImagePath(const QString& path)
{
    image_.setImagePath(path);
    noteImageFile();
}

void MkfsPresenter::chooseBootFile(int slot)
{
    if (slot < 0 || slot >= bootSlots)
        return;
    if (const auto path = services_.chooser.chooseFile(
            {dialogFilters(fileFilter()), true, QStringLiteral("Boot file %1").arg(slot + 1)}))
        view_.setBootField(slot, *path);
}

void MkfsPresenter::takeDroppedBootFile(int slot, const QStringList& paths)
{
    // The window comes forward even when the drop is then refused. Two files dropped on one field
    // are ignored, not cut down to the first.
    view_.bringToFront();
    if (paths.size() != 1 || slot < 0 || slot >= bootSlots)
        return;
    view_.setBootField(slot, paths.first());
}

void MkfsPresenter::chooseFormat(int row)
{
    image_.chooseFormat(row);
}

QStringList MkfsPresenter::containerTypes(QStringList* descriptions)
{
    QStringList types{QStringLiteral("raw")};
    if (descriptions != nullptr)
        *descriptions = QStringList{QStringLiteral("a plain file of the sectors, in track order")};
    // The list already starts with raw, so that driver is skipped to avoid a second entry. Names
    // and descriptions are appended together, which keeps one index valid for both lists.
    for (const ContainerDriver& d : containerDrivers())
        if (d.writable && d.name != "raw") {
            types.append(fromBytes(d.name));
            if (descriptions != nullptr)
                descriptions->append(fromBytes(d.description));
        }
    return types;
}

void MkfsPresenter::setWholeCapacity(bool ticked)
{
    options_.wholeCapacity = ticked;
}

void MkfsPresenter::setSkewBootImage(bool ticked)
{
    options_.skewBootImage = ticked;
}

void MkfsPresenter::makeImage()
{
    if (image_.imagePath().isEmpty())
        return;
    // Every slot is handed on, empty ones too: the first empty slot ends the boot files,
    // which is why the fields are to be filled in order.
    std::vector<std::string> bootFiles;
    for (int slot = 0; slot < bootSlots; ++slot)
        bootFiles.push_back(toBytes(view_.bootField(slot)));
    if (!services_.prompter.ask(QStringLiteral("check"), QStringLiteral("Make file with this setting. Ok?")))
        return;
    // Replacing an image that holds files loses them: that is asked once more, named,
    // with No as the answer Enter gives.
    if (const QFileInfo existing(image_.imagePath()); existing.exists()) {
        // With 3 files in a.dsk the question is "a.dsk holds 3 files; replace it?". A count of 0
        // skips the question, but a count that failed does not: files is then empty and the plain
        // "exists" wording is used.
        const auto files = countFiles(ops_, toBytes(image_.imagePath()), image_.format());
        const QString question = files && *files > 0
            ? QStringLiteral("%1 holds %2 %3; replace it?")
                  .arg(existing.fileName())
                  .arg(*files)
                  .arg(*files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
            : QStringLiteral("%1 exists; replace it?").arg(existing.fileName());
        if (!(files && *files == 0) && !services_.prompter.askDefaultNo(QStringLiteral("Replace"), question))
            return;
    }
    // Another container than raw: the same operations, writing through that type's driver.
    ImageOperations ops = ops_;
    // The opener is changed on the local copy, which lasts for this one call.
    if (containerType_ != QStringLiteral("raw"))
        ops.useOpener(std::make_shared<const ImageOpener>(toBytes(containerType_)));
    if (const Status made
        = ops.makeFileSystem(toBytes(image_.imagePath()), image_.format(), bootFiles, options_);
        !made) {
        QString text = fromBytes(made.text());
        if (!made.cause().empty())
            text += QStringLiteral(" (") + fromBytes(made.cause()) + QLatin1Char(')');
        services_.prompter.error(messageCaption, text);
        return;
    }
    services_.prompter.message(messageCaption, QStringLiteral("Completed!"));
    // The file exists now, so the note appears for the image just made.
    noteImageFile();
    // Calling an empty std::function throws, so this test is what makes the callback optional.
    if (showInMainWindow_)
        showInMainWindow_(image_.imagePath(), fromBytes(image_.format()));
}

} // namespace brindle::ui
