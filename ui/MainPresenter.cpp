#include "MainPresenter.h"

#include "Masks.h"
#include "ProgramInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace brindle::ui {

namespace {

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// CP/M names are bytes; Latin-1 shows each byte as one character and gives it back unchanged.
QString caption(const std::string& listedName)
{
    const std::string bare = listedName.substr(std::min<std::size_t>(2, listedName.size()));
    return QString::fromLatin1(bare.data(), static_cast<qsizetype>(bare.size()));
}

}  // namespace

const QString& MainPresenter::imageFilter()
{
    static const QString filter =
        QStringLiteral("*.*|*.*|Disk images|*.dsk;*.imd;*.td0;*.cqm;*.img;*.raw;*.ydsk;*.ldbs|"
                       "*.dsk|*.dsk|*.ddi|*.ddi|diskimage|diskimage");
    return filter;
}

MainPresenter::MainPresenter(ImageOperations& ops, Services& services, ScratchFolder& scratch,
                             MainView& view)
    : ops_(ops), services_(services), scratch_(scratch), view_(view),
      image_(ops, services, view), startFolder_(QDir::currentPath())
{
    ops_.paths.startDiskdefsPath = toBytes(joinPath(startFolder_, QStringLiteral("diskdefs")));
}

void MainPresenter::openStartImage(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return;
    // A relative path would point elsewhere as soon as the folder list moves the
    // working folder, so the image is kept by its full path.
    const QString path = QDir::cleanPath(QFileInfo(arguments.first()).absoluteFilePath());
    if (image_.setImagePathReadingDefinitions(path))
        refreshFileList();
}

void MainPresenter::chooseImageFile()
{
    if (image_.chooseWithDialog({dialogFilters(imageFilter()), false}, true))
        refreshFileList();
}

void MainPresenter::chooseImageFileKeepingDefinitions()
{
    // File > Open keeps the definitions of the image chosen before.
    if (image_.chooseWithDialog({dialogFilters(imageFilter()), false}, false))
        refreshFileList();
}

void MainPresenter::takeDroppedImage(const QStringList& paths)
{
    if (image_.takeDrop(paths))
        refreshFileList();
}

void MainPresenter::setImagePath(const QString& path)
{
    if (image_.setImagePath(path))
        refreshFileList();
}

void MainPresenter::chooseFormat(int row)
{
    if (image_.chooseFormat(row))
        refreshFileList();
}

void MainPresenter::setFilter(const QString& pattern)
{
    filter_ = pattern;
    refreshFileList();
}

void MainPresenter::showHostSide()
{
    view_.showHostPlaces(host_.roots(), host_.rootOf(host_.folder()));
    view_.showHostFolders(host_.folderEntries());
    view_.showHostFiles(host_.files());
}

void MainPresenter::showHostFolder(const QString& folder)
{
    if (host_.setFolder(folder))
        showHostSide();
}

void MainPresenter::setHostMask(const QString& mask)
{
    host_.setMask(mask);
    view_.showHostFiles(host_.files());
}

void MainPresenter::refreshFileList()
{
    const auto result = ops_.listImageFiles(imageBytes(), image_.format(), toBytes(filter_));
    imageFiles_.clear();
    if (!result) {
        services_.prompter.message(messageCaption, fromBytes(result.text()));
        view_.showImageFiles({});
        return;
    }
    imageFiles_ = *result;
    // The list is kept sorted by what it shows, the name without its user digits.
    std::stable_sort(imageFiles_.begin(), imageFiles_.end(),
                     [](const std::string& a, const std::string& b) {
                         return QString::compare(caption(a), caption(b), Qt::CaseInsensitive) < 0;
                     });
    QStringList captions;
    for (const std::string& name : imageFiles_)
        captions.append(caption(name));
    view_.showImageFiles(captions);
}

std::string MainPresenter::nameAt(int row) const
{
    const std::string& listed = imageFiles_.at(static_cast<std::size_t>(row));
    return listed.substr(std::min<std::size_t>(2, listed.size()));
}

QString MainPresenter::captionAt(int row) const
{
    return caption(imageFiles_.at(static_cast<std::size_t>(row)));
}

void MainPresenter::getFiles()
{
    const QString folder = host_.folder();
    for (int row : view_.selectedImageFiles()) {
        const QString name = captionAt(row);
        // A name from the image must not lead out of the chosen folder ("/" is a legal
        // CP/M character).
        if (const Status safe = checkHostFileName(nameAt(row)); !safe) {
            services_.prompter.message(name, fromBytes(safe.text()));
            continue;
        }
        const QString hostPath = joinPath(folder, fromBytes(nameAt(row)));
        const QFileInfo existing(hostPath);
        if (existing.exists() && !existing.isDir() &&
            !services_.prompter.ask(name, QStringLiteral("Overwrite?")))
            continue;
        if (const Status done = ops_.getFile(imageBytes(), image_.format(), nameAt(row), toBytes(hostPath)); !done)
            services_.prompter.message(name, fromBytes(done.text()));
    }
    view_.showHostFiles(host_.files());
}

void MainPresenter::putFiles()
{
    if (image_.imagePath().isEmpty())
        return;
    const QString folder = host_.folder();
    for (const QString& name : view_.selectedHostFiles()) {
        const QString hostPath = joinPath(folder, name);
        if (const Status done = ops_.putFile(imageBytes(), image_.format(), toBytes(hostPath), toBytes(name)); !done)
            services_.prompter.message(name, fromBytes(done.text()));
    }
    refreshFileList();
}

void MainPresenter::deleteFiles()
{
    if (!services_.prompter.ask(QStringLiteral("check"), QStringLiteral("Delete select file?")))
        return;
    for (int row : view_.selectedImageFiles()) {
        if (const Status done = ops_.deleteFile(imageBytes(), image_.format(), nameAt(row)); !done)
            services_.prompter.message(captionAt(row), fromBytes(done.text()));
    }
    refreshFileList();
}

void MainPresenter::putDroppedFiles(const QStringList& paths)
{
    view_.bringToFront();
    for (const QString& path : paths) {
        // Our own drag-out copies dropped back on the list they came from.
        if (scratch_.holds(path)) {
            QFile::remove(path);
            continue;
        }
        const QString name = lastComponent(path);
        if (const Status done = ops_.putFile(imageBytes(), image_.format(), toBytes(path), toBytes(name)); !done)
            services_.prompter.message(name, fromBytes(done.text()));
    }
    refreshFileList();
}

EditMenuState MainPresenter::editMenuState(bool imageSelection, bool listHasFocus,
                                           bool hostSelection)
{
    // Delete also needs the focus, so that the Del key typed elsewhere deletes nothing.
    return {imageSelection && listHasFocus, imageSelection, hostSelection};
}

void MainPresenter::listPressed(QPoint at, bool onItem)
{
    dragStart_ = at;
    dragArmed_ = onItem;
}

void MainPresenter::listMoved(QPoint at, bool leftHeld)
{
    if (!leftHeld || !dragArmed_)
        return;
    if (std::abs(at.x() - dragStart_.x()) < 3 || std::abs(at.y() - dragStart_.y()) < 3)
        return;
    // One drag per press: a cancelled drag with the button still held starts no other.
    dragArmed_ = false;
    dragOut();
}

void MainPresenter::dragOut()
{
    if (const auto why = scratch_.prepare()) {
        services_.prompter.message(messageCaption, *why);
        return;
    }
    QStringList copies;
    bool allCopied = true;
    for (int row : view_.selectedImageFiles()) {
        if (const Status safe = checkHostFileName(nameAt(row)); !safe) {
            services_.prompter.message(captionAt(row), fromBytes(safe.text()));
            allCopied = false;
            continue;
        }
        const QString copy = scratch_.copyPath(fromBytes(nameAt(row)));
        if (const Status done = ops_.getFile(imageBytes(), image_.format(), nameAt(row), toBytes(copy)); !done)
            services_.prompter.message(captionAt(row), fromBytes(done.text()));
        copies.append(copy);
    }
    // Kept until the next drag-out or the end: the receiver copies them after the drop.
    scratch_.keep(copies);
    if (copies.isEmpty() || !allCopied)
        return;
    // Only files that are there can be handed over; a failed copy stops the drag.
    for (const QString& copy : std::as_const(copies))
        if (!QFileInfo(copy).isFile())
            return;
    view_.runDrag(copies);
}

void MainPresenter::openProjectPage()
{
    services_.opener.open(ProgramInfo::projectPage());
}

}  // namespace brindle::ui
