#include "MainPresenter.h"

#include "Masks.h"
#include "ProgramInfo.h"

#include "operations/detect.h"
#include "operations/user_files.h"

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

// The list is kept sorted by the name without its user digits, then by user area.
bool listedBefore(const FileDetails& a, const FileDetails& b)
{
    const int byName
        = QString::compare(QString::fromLatin1(a.name.data(), static_cast<qsizetype>(a.name.size())),
            QString::fromLatin1(b.name.data(), static_cast<qsizetype>(b.name.size())), Qt::CaseInsensitive);
    return byName != 0 ? byName < 0 : a.user < b.user;
}

QString kilobytes(std::int64_t blocks, int blockSize)
{
    return QString::number(blocks * blockSize / 1024);
}

} // namespace

QString MainPresenter::captionOf(int user, const std::string& name)
{
    // CP/M names are bytes; Latin-1 shows each byte as one character.
    const std::string shown = printableName(name);
    const QString bare = QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size()));
    return user == 0 ? bare : QStringLiteral("%1:%2").arg(user).arg(bare);
}

const QString& MainPresenter::imageFilter()
{
    static const QString filter
        = QStringLiteral("*.*|*.*|Disk images|*.dsk;*.imd;*.td0;*.cqm;*.img;*.raw;*.ydsk;*.ldbs|"
                         "*.dsk|*.dsk|*.ddi|*.ddi|diskimage|diskimage");
    return filter;
}

MainPresenter::MainPresenter(ImageOperations& ops, Services& services, ScratchFolder& scratch, MainView& view)
    : ops_(ops),
      services_(services),
      scratch_(scratch),
      view_(view),
      image_(ops, services, view),
      startFolder_(QDir::currentPath())
{
    ops_.paths.startDiskdefsPath = toBytes(joinPath(startFolder_, QStringLiteral("diskdefs")));
    // The host side follows its folder: a file got, an image made or a file written by
    // another program shows up without a refresh.
    QObject::connect(
        &hostWatch_, &QFileSystemWatcher::directoryChanged, &hostWatch_, [this] { showHostSide(); });
}

std::vector<std::string> MainPresenter::imageFiles() const
{
    std::vector<std::string> names;
    for (const FileDetails& f : imageFiles_)
        names.push_back(f.listedName);
    return names;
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
    watchHostFolder();
}

void MainPresenter::watchHostFolder()
{
    if (hostWatch_.directories() == QStringList{host_.folder()})
        return;
    if (!hostWatch_.directories().isEmpty())
        hostWatch_.removePaths(hostWatch_.directories());
    hostWatch_.addPath(host_.folder());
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

void MainPresenter::setUserArea(int user)
{
    userArea_ = user;
    refreshFileList();
}

void MainPresenter::refreshFileList()
{
    // The pseudo-entries "." and ".." are no files: the details leave them out.
    const auto result = listFileDetails(ops_, imageBytes(), image_.format(), toBytes(filter_));
    imageFiles_.clear();
    if (!result) {
        services_.prompter.message(messageCaption, fromBytes(result.text()));
        view_.showImageFiles({});
        view_.showFileDetails({}, {}, 0);
        view_.showStatus(QString());
        return;
    }
    for (const FileDetails& f : *result)
        if (userArea_ < 0 || f.user == userArea_)
            imageFiles_.push_back(f);
    std::stable_sort(imageFiles_.begin(), imageFiles_.end(), listedBefore);
    QStringList captions;
    for (const FileDetails& f : imageFiles_)
        captions.append(captionOf(f.user, f.name));
    view_.showImageFiles(captions);
    showDetailsAndStatus(captions);
    refreshDiskMap();
}

// The kB of the details view need the block size, which the disk's usage brings.
void MainPresenter::showDetailsAndStatus(const QStringList& captions)
{
    const auto usage = diskUsage(ops_, imageBytes(), image_.format());
    if (!usage) {
        view_.showStatus(QString());
        view_.showFileDetails({}, {}, 0);
        return;
    }
    view_.showFileDetails(imageFiles_, captions, usage->blockSize);
    const std::size_t shown = imageFiles_.size();
    view_.showStatus(QStringLiteral("%1 %2 shown, %3 kB used, %4 kB free, %5 directory entries free, %6")
                         .arg(shown)
                         .arg(shown == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                         .arg(kilobytes(usage->usedBlocks, usage->blockSize))
                         .arg(kilobytes(usage->freeBlocks, usage->blockSize))
                         .arg(usage->freeDirEntries)
                         .arg(fromBytes(usage->format)));
}

void MainPresenter::showDiskMap()
{
    diskMapShown_ = true;
    refreshDiskMap();
}

void MainPresenter::refreshDiskMap()
{
    if (!diskMapShown_ || image_.imagePath().isEmpty())
        return;
    const auto map = diskMap(ops_, imageBytes(), image_.format());
    if (!map) {
        view_.showDiskMap(DiskMap{}, {});
        return;
    }
    QStringList captions;
    for (const std::string& listed : map->files)
        captions.append(captionOf((listed[0] - '0') * 10 + (listed[1] - '0'), listed.substr(2)));
    view_.showDiskMap(*map, captions);
}

void MainPresenter::selectMappedFile(const std::string& listedName)
{
    for (std::size_t row = 0; row < imageFiles_.size(); ++row)
        if (imageFiles_[row].listedName == listedName)
            view_.selectImageFile(static_cast<int>(row));
}

void MainPresenter::viewFile(int row)
{
    if (row < 0 || row >= static_cast<int>(imageFiles_.size()))
        return;
    auto bytes = readUserFile(ops_, imageBytes(), image_.format(), listedAt(row));
    if (!bytes) {
        services_.prompter.message(captionAt(row), fromBytes(bytes.text()));
        return;
    }
    view_.openViewer(captionAt(row), std::move(*bytes));
}

void MainPresenter::showMadeImage(const QString& path, const QString& format)
{
    image_.setImagePath(path);
    const int row = static_cast<int>(image_.formats().indexOf(format));
    if (image_.chooseFormat(row))
        view_.selectFormat(row);
    refreshFileList();
    view_.showHostFiles(host_.files());
}

void MainPresenter::detectImageFormat()
{
    const std::string image = imageBytes();
    if (image.empty())
        return;  // no image chosen yet: nothing to weigh
    auto detection = detectFormat(ops_, image);
    Result<std::string> chosen
        = detection ? chooseDetectedFormat(*detection, image) : Result<std::string>(detection.status());
    if (!chosen) {
        services_.prompter.message(QStringLiteral("Message Box"), fromBytes(chosen.text()));
        return;
    }
    const int row = static_cast<int>(image_.formats().indexOf(fromBytes(*chosen)));
    if (row < 0) {
        services_.prompter.message(QStringLiteral("Message Box"),
            fromBytes(image + " looks like a " + *chosen + " disk, a format the list does not show"));
        return;
    }
    if (image_.chooseFormat(row))
        view_.selectFormat(row);
    refreshFileList();
}

const std::string& MainPresenter::listedAt(int row) const
{
    return imageFiles_.at(static_cast<std::size_t>(row)).listedName;
}

std::string MainPresenter::nameAt(int row) const
{
    return imageFiles_.at(static_cast<std::size_t>(row)).name;
}

QString MainPresenter::captionAt(int row) const
{
    const FileDetails& f = imageFiles_.at(static_cast<std::size_t>(row));
    return captionOf(f.user, f.name);
}

void MainPresenter::beginWork(const QString& caption, int steps)
{
    if (progress_ != nullptr)
        progress_->begin(caption, steps);
}

bool MainPresenter::stepWork(int done, const QString& current)
{
    return progress_ == nullptr || progress_->step(done, current);
}

void MainPresenter::endWork()
{
    if (progress_ != nullptr)
        progress_->end();
}

void MainPresenter::getFiles()
{
    const QString folder = host_.folder();
    const std::vector<int> rows = view_.selectedImageFiles();
    beginWork(QStringLiteral("Get"), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        const QString name = captionAt(row);
        if (!stepWork(static_cast<int>(i), name))
            break;
        // A name from the image must not lead out of the chosen folder ("/" is a legal
        // CP/M character).
        if (const Status safe = checkHostFileName(nameAt(row)); !safe) {
            services_.prompter.message(name, fromBytes(safe.text()));
            continue;
        }
        const QString hostPath = joinPath(folder, fromBytes(nameAt(row)));
        const QFileInfo existing(hostPath);
        if (existing.exists() && !existing.isDir()
            && !services_.prompter.ask(name, QStringLiteral("Overwrite?")))
            continue;
        if (const Status done
            = getUserFile(ops_, imageBytes(), image_.format(), listedAt(row), toBytes(hostPath));
            !done)
            services_.prompter.message(name, fromBytes(done.text()));
    }
    endWork();
    view_.showHostFiles(host_.files());
}

bool MainPresenter::mayWrite()
{
    const auto doubt = ops_.writeDoubt(imageBytes(), image_.format());
    if (!doubt || doubt->empty())
        return true;
    return services_.prompter.askDefaultNo(
        messageCaption, fromBytes(*doubt) + QStringLiteral(". Write anyway?"));
}

namespace {

// The person said Yes to writing to a doubtful image: the writes of this one step pass the guard.
class ForcedWrites {
public:
    ForcedWrites(ImageOperations& ops, bool force) : ops_(ops), before_(ops.forceWrite)
    {
        ops_.forceWrite = force || before_;
    }
    ~ForcedWrites() { ops_.forceWrite = before_; }
    ForcedWrites(const ForcedWrites&) = delete;
    ForcedWrites& operator=(const ForcedWrites&) = delete;

private:
    ImageOperations& ops_;
    bool before_;
};

} // namespace

void MainPresenter::putFiles()
{
    if (image_.imagePath().isEmpty())
        return;
    if (!view_.selectedHostFiles().isEmpty() && !mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    const QString folder = host_.folder();
    const QStringList names = view_.selectedHostFiles();
    beginWork(QStringLiteral("Put"), static_cast<int>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        if (!stepWork(static_cast<int>(i), name))
            break;
        const QString hostPath = joinPath(folder, name);
        if (const Status done = putUserFile(ops_, imageBytes(), image_.format(), toBytes(hostPath),
                userPrefixedName(putArea(), toBytes(name)));
            !done)
            services_.prompter.message(name, fromBytes(done.text()));
    }
    endWork();
    refreshFileList();
}

void MainPresenter::deleteFiles()
{
    if (!services_.prompter.ask(QStringLiteral("check"), QStringLiteral("Delete select file?")))
        return;
    if (!mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    const std::vector<int> rows = view_.selectedImageFiles();
    beginWork(QStringLiteral("Delete"), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        if (!stepWork(static_cast<int>(i), captionAt(row)))
            break;
        if (const Status done = deleteUserFile(ops_, imageBytes(), image_.format(), listedAt(row)); !done)
            services_.prompter.message(captionAt(row), fromBytes(done.text()));
    }
    endWork();
    refreshFileList();
}

void MainPresenter::putDroppedFiles(const QStringList& paths)
{
    view_.bringToFront();
    // Our own drag-out copies dropped back write nothing and need no question.
    const bool writes
        = std::any_of(paths.begin(), paths.end(), [&](const QString& p) { return !scratch_.holds(p); });
    if (writes && !mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    beginWork(QStringLiteral("Put"), static_cast<int>(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // Our own drag-out copies dropped back on the list they came from.
        if (scratch_.holds(path)) {
            QFile::remove(path);
            continue;
        }
        const QString name = lastComponent(path);
        if (!stepWork(static_cast<int>(i), name))
            break;
        if (const Status done = putUserFile(ops_, imageBytes(), image_.format(), toBytes(path),
                userPrefixedName(putArea(), toBytes(name)));
            !done)
            services_.prompter.message(name, fromBytes(done.text()));
    }
    endWork();
    refreshFileList();
}

EditMenuState MainPresenter::editMenuState(bool imageSelection, bool listHasFocus, bool hostSelection)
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
        if (const Status done
            = getUserFile(ops_, imageBytes(), image_.format(), listedAt(row), toBytes(copy));
            !done)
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

} // namespace brindle::ui
