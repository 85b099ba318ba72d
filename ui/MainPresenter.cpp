/*
 * Carries out what the person does in the main window: it runs the operations on the disk image
 * and tells the view what to show. An opened image goes through openedImage, which settles the
 * format before refreshFileList reads the files into imageFiles_. The view's row numbers are
 * indexes into that list, so it must not be rebuilt while a command still uses rows; Busy holds
 * back the image watcher's signal for that time. Commands that change the image refuse a read-only
 * one, ask before writing to a doubtful one, and list the files anew when the work is done.
 */
#include "MainPresenter.h"

#include "Masks.h"
#include "MkfsPresenter.h"
#include "NaturalOrder.h"
#include "ProgramInfo.h"

#include "operations/convert.h"
#include "operations/definitions.h"
#include "operations/filecmds.h"
#include "operations/format_detection.h"
#include "operations/reach.h"
#include "operations/user_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace brindle::ui {

namespace {

// Without a slash lastIndexOf gives -1, and mid(0) returns the whole text.
QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The root folder already ends with a slash: "/" and "a.txt" give "/a.txt", not "//a.txt".
QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The list is kept sorted by the name without its user digits, as a file manager sorts
// (f2 before f10), then by user area.
bool listedBefore(const FileDetails& a, const FileDetails& b)
{
    const int byName
        = naturalCompare(QString::fromLatin1(a.name.data(), static_cast<qsizetype>(a.name.size())),
            QString::fromLatin1(b.name.data(), static_cast<qsizetype>(b.name.size())));
    // Files of the same name in several user areas stand together, the lowest area first.
    return byName != 0 ? byName < 0 : a.user < b.user;
}

QString kilobytes(std::int64_t blocks, int blockSize)
{
    // Multiplied before it is divided, so that small blocks are not lost: 3 blocks of 512 bytes
    // are 1536 bytes and give 1, rounded down, where dividing first would give 0.
    return QString::number(blocks * blockSize / 1024);
}

} // namespace

QString MainPresenter::captionOf(int user, const std::string& name)
{
    // CP/M names are bytes; Latin-1 shows each byte as one character.
    const std::string shown = printableName(name);
    const QString bare = QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size()));
    // User area 0 gets no prefix: "a.txt" there stays "a.txt", and in area 3 it reads "3:a.txt".
    // The name is filled in last, so that a % in it is not taken for a place marker.
    return user == 0 ? bare : QStringLiteral("%1:%2").arg(user).arg(bare);
}

const QString& MainPresenter::imageFilter()
{
    // Captions and patterns take turns between the bars, and one caption can have several patterns
    // parted by semicolons. The text is static because a reference to it is returned.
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
    // Made a full path at the start, because showing another host folder moves the working folder
    // and a relative path would then lead elsewhere.
    ops_.paths.startDiskdefsPath = toBytes(joinPath(startFolder_, QStringLiteral("diskdefs")));
    // The host side follows its folder: a file got, an image made or a file written by
    // another program shows up without a refresh.
    QObject::connect(
        &hostWatch_, &QFileSystemWatcher::directoryChanged, &hostWatch_, [this] { showHostSide(); });
    // Another program that changes or removes the image: the list follows it.
    QObject::connect(
        &imageWatch_, &QFileSystemWatcher::fileChanged, &imageWatch_, [this] { imageChangedOnDisk(); });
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
    // The image steps run only when the path was taken; otherwise the list and the warnings stay
    // as they are.
    if (image_.setImagePathReadingDefinitions(path))
        openedImage();
}

void MainPresenter::chooseImageFile()
{
    if (image_.chooseWithDialog({dialogFilters(imageFilter()), false}, true))
        openedImage();
}

void MainPresenter::chooseImageFileKeepingDefinitions()
{
    // File > Open keeps the definitions of the image chosen before.
    if (image_.chooseWithDialog({dialogFilters(imageFilter()), false}, false))
        openedImage();
}

void MainPresenter::takeDroppedImage(const QStringList& paths)
{
    if (image_.takeDrop(paths))
        openedImage();
}

void MainPresenter::setImagePath(const QString& path)
{
    if (image_.setImagePath(path))
        openedImage();
}

// Brings everything that depends on the image up to date, in an order that matters. The old
// warning is cleared before detection, which may put up a new one, and the files are listed last,
// so that they are read in the format detection chose.
void MainPresenter::openedImage()
{
    // A user area chosen for one disk shows nothing of the next one.
    userArea_ = -1;
    // The view's own choice of user area has to follow the field; a value below zero lets the
    // files of all areas through.
    view_.showAllUserAreas();
    view_.showWarning(QString());
    detectOnOpen();
    watchImage();
    noteReadOnly();
    refreshFileList();
}

namespace {

// The first name of a candidate that the format list holds, or -1.
int listedRowOf(const FormatCandidate& c, const QStringList& formats)
{
    // The candidate's names are tried in their order, so the first one that the list knows wins
    // even if a later one stands higher in the list.
    for (const std::string& name : c.names)
        if (const qsizetype row = formats.indexOf(fromBytes(name)); row >= 0)
            return static_cast<int>(row);
    return -1;
}

} // namespace

// Picks the format of a newly opened image. A sure answer is taken without a question, an empty
// disk takes the first listed candidate, and otherwise the person chooses among the best ones. The
// file list is not refreshed here: the callers do that afterwards.
void MainPresenter::detectOnOpen()
{
    const std::string image = imageBytes();
    const auto detection = detectFormat(ops_, image);
    if (!detection || detection->candidates.empty())
        return; // the listing says why the image does not read
    const auto sure = chooseDetectedFormat(*detection, image);
    const FormatCandidate& top = detection->candidates.front();
    int row = -1;
    if (sure) {
        row = static_cast<int>(image_.formats().indexOf(fromBytes(*sure)));
        // The sure name may be missing from the format list; another name of the best candidate
        // then stands in for it.
        if (row < 0)
            row = listedRowOf(top, image_.formats());
    } else if (top.fit.empty) {
        // An empty disk reads alike under every format of its size: the first of them
        // that the list holds, with no question.
        for (const FormatCandidate& c : detection->candidates)
            if ((row = listedRowOf(c, image_.formats())) >= 0)
                break;
    } else {
        QStringList options, details;
        std::vector<int> rows;
        // Formats whose reading shows faults are no answer, unless nothing better reads it.
        const bool anySound = std::any_of(
            detection->candidates.begin(), detection->candidates.end(), [&](const FormatCandidate& c) {
                // A sound candidate counts only if the list holds it; otherwise it would push out
                // the doubtful ones without being on offer itself.
                return !c.fit.doubtful() && listedRowOf(c, image_.formats()) >= 0;
            });
        // Nor are those that find no directory where others find files.
        for (const FormatCandidate& c : detection->candidates) {
            if (anySound && (c.fit.doubtful() || c.fit.empty))
                continue;
            const int listed = listedRowOf(c, image_.formats());
            // Two candidates can lead to the same row of the list. Only the first, which is the
            // better one, is offered.
            if (listed < 0 || std::find(rows.begin(), rows.end(), listed) != rows.end())
                continue;
            // The three lists grow together, so that a position in options is the same position in
            // rows and details.
            rows.push_back(listed);
            options.append(image_.formats().at(listed));
            details.append(fromBytes(c.fit.reasons()));
            // Eight choices at most; the candidates come best first, so the weaker ones are
            // dropped.
            if (rows.size() == 8)
                break;
        }
        // Nothing on offer is in the format list, so no question is asked and the format stays.
        if (rows.empty())
            return;
        const auto picked = services_.prompter.choose(QStringLiteral("Choose the format"),
            QStringLiteral("Brindle is not sure which format %1 has. These formats read it best, the best "
                           "first; the line under each says why:")
                .arg(lastComponent(image_.imagePath())),
            options, details, QStringLiteral("Search for a definition..."));
        // Tested before the number is used as an index, since kOtherChoice is -1 and no position
        // in rows.
        if (picked == Prompter::kOtherChoice) {
            // The search has already chosen the format in image_ when it returns a row, so only
            // the view has to follow. On -1 the format is left alone.
            row = searchForDefinition();
            if (row >= 0)
                view_.selectFormat(row);
            return;
        }
        if (!picked) {
            view_.showWarning(QStringLiteral("The format of %1 is not known; the files listed may be wrong. "
                                             "Choose its format in the list.")
                                  .arg(lastComponent(image_.imagePath())));
            return;
        }
        // The answer is a position among the options, not a row of the format list: with rows 4
        // and 9 on offer, the answer 1 means row 9.
        row = rows.at(static_cast<std::size_t>(*picked));
    }
    // The view's selection moves only after image_ has accepted the format, so the two do not
    // part.
    if (row >= 0 && image_.chooseFormat(row))
        view_.selectFormat(row);
}

// Searches for a geometry that reads the image, lets the person pick and name one, and saves it as
// a definition. The result is the row of the new format, already chosen in image_, or -1 when a
// step fails or the person cancels. Nothing is written until a name has been given.
int MainPresenter::searchForDefinition()
{
    const QString shown = lastComponent(image_.imagePath());
    const auto result = searchDefinitions(ops_, imageBytes());
    if (!result) {
        services_.prompter.error(messageCaption, fromBytes(result.text()));
        return -1;
    }
    if (result->proposals.empty()) {
        services_.prompter.message(messageCaption,
            QStringLiteral("No geometry reads %1 as a CP/M disk (%2 weighed).")
                .arg(shown)
                .arg(result->weighed));
        return -1;
    }
    QStringList options, details;
    // The first five proposals are shown and none is skipped, so the chosen position is also the
    // index into proposals.
    for (std::size_t i = 0; i < result->proposals.size() && i < 5; ++i) {
        const SearchProposal& p = result->proposals[i];
        options.append(fromBytes(geometrySummary(p.geometry)));
        details.append(QStringLiteral("how sure: %1%; ").arg(p.sure) + fromBytes(p.reasons()));
    }
    const auto picked = services_.prompter.choose(QStringLiteral("Search for a definition"),
        QStringLiteral("These geometries read %1 best, the best first; the line under each says why. "
                       "The one you choose is added to the definitions beside the image:")
            .arg(shown),
        options, details);
    // No other button is offered here, but a value below zero must still not be used as an index.
    if (!picked || *picked < 0)
        return -1;
    const auto name = services_.prompter.askText(QStringLiteral("Search for a definition"),
        QStringLiteral("Name of the new definition:"), fromBytes(proposalName(imageBytes())));
    // A name of blanks counts as a cancel. The trimmed name is the one saved, and the row is
    // looked up by the same trimmed text below.
    if (!name || name->trimmed().isEmpty())
        return -1;
    const std::string where = image_.definitionsBeside();
    const Status saved = saveProposal(
        where, toBytes(name->trimmed()), result->proposals[static_cast<std::size_t>(*picked)], imageBytes());
    if (!saved) {
        services_.prompter.error(messageCaption, fromBytes(saved.text()));
        return -1;
    }
    // The definition is in the file now but not yet in the format list; the list has to be read
    // again before the new row can be found.
    if (!image_.rereadWithDefinitionsBeside())
        return -1;
    const int row = static_cast<int>(image_.formats().indexOf(name->trimmed()));
    // The name can still be missing from the list after the reading; the row is then -1 and is not
    // passed on to chooseFormat.
    if (row < 0 || !image_.chooseFormat(row))
        return -1;
    return row;
}

void MainPresenter::chooseFormat(int row)
{
    if (!image_.chooseFormat(row))
        return;
    // The warning is set before the files are listed, so that it already stands beside a listing
    // that may be wrong.
    weighChosenFormat();
    refreshFileList();
}

void MainPresenter::weighChosenFormat()
{
    const auto doubt = ops_.writeDoubt(imageBytes(), image_.format());
    // No answer and an empty text both mean that there is no doubt to show, and both clear the
    // warning.
    view_.showWarning(doubt && !doubt->empty() ? fromBytes(*doubt)
                + QStringLiteral(". The files listed may be wrong; writing is refused unless you "
                                 "confirm it.")
                                               : QString());
}

// Keeps the watch on the present image alone: the old path is taken off before the new one is
// added. Both steps are tested first, because QFileSystemWatcher complains about an empty list and
// can not watch a file that is not there.
void MainPresenter::watchImage()
{
    if (!imageWatch_.files().isEmpty())
        imageWatch_.removePaths(imageWatch_.files());
    if (!image_.imagePath().isEmpty() && QFileInfo::exists(image_.imagePath()))
        imageWatch_.addPath(image_.imagePath());
}

void MainPresenter::noteReadOnly()
{
    const QFileInfo info(image_.imagePath());
    // A file whose write bits are all cleared was made read-only on purpose, even for a
    // user (root) whom the system would let write.
    const QFile::Permissions writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    // A missing file does not count as read-only. The answer is kept in readOnly_, which the
    // writing commands consult instead of the file, so it is worked out again when an image is
    // opened or seen to change on disk.
    readOnly_ = !image_.imagePath().isEmpty() && info.exists()
        && (!info.isWritable() || (info.permissions() & writeBits) == 0);
    view_.showReadOnly(readOnly_,
        readOnly_ ? QStringLiteral("%1 is read-only: you may get and view its files, but not change them. "
                                   "Make the file writable to change it.")
                        .arg(info.fileName())
                  : QString());
}

// Marks a command as running for as long as the object lives. The former state is remembered, so
// when one command runs inside another the inner one leaves the mark set and only the outermost
// clears it.
MainPresenter::Busy::Busy(MainPresenter& presenter) : presenter_(presenter), outer_(presenter.busy_)
{
    presenter_.busy_ = true;
}

MainPresenter::Busy::~Busy()
{
    presenter_.busy_ = outer_;
    // An inner command leaves the postponed change to the outer one, which may still be using its
    // rows.
    if (outer_ || !presenter_.changedWhileBusy_)
        return;
    // One flag stands for any number of signals during the command, so they lead to a single new
    // listing.
    presenter_.changedWhileBusy_ = false;
    // After the command has returned, not inside its last step.
    QTimer::singleShot(0, &presenter_.imageWatch_, [p = &presenter_] { p->imageChangedOnDisk(); });
}

// Follows a change of the image file made outside the list. It is reached from the watcher, from
// refresh and from the end of a command during which a change came in.
void MainPresenter::imageChangedOnDisk()
{
    if (image_.imagePath().isEmpty())
        return;
    // A running command holds row numbers into imageFiles_. Listing anew now could make them point
    // at other files, so the change is only noted and ~Busy takes it up.
    if (busy_) {
        changedWhileBusy_ = true;
        return;
    }
    // The rows are cleared together with the view, so that no command works on files of an image
    // that is gone. The path is kept: a later refresh reads the image again if the file has come
    // back.
    if (!QFileInfo::exists(image_.imagePath())) {
        imageFiles_.clear();
        view_.showImageFiles({});
        view_.showFileDetails({}, {}, 0);
        view_.showStatus(QString());
        view_.showWarning(
            QStringLiteral("%1 is gone: another program removed or renamed it.").arg(imageName()));
        return;
    }
    // A program that writes a new file and renames it over the image leaves the watch on
    // the old one: the new file is watched from now on.
    watchImage();
    noteReadOnly();
    refreshFileList();
}

void MainPresenter::refresh()
{
    // Goes through the same path as a change on disk, so a refresh during a command waits for its
    // end, and the watch and the read-only state are renewed as well.
    if (!image_.imagePath().isEmpty())
        imageChangedOnDisk();
    showHostSide();
}

QString MainPresenter::imageName() const
{
    return image_.imagePath().isEmpty() ? QStringLiteral("the image") : lastComponent(image_.imagePath());
}

// Builds "what: error (cause)." and, after a blank line, the advice in `after`. The brackets are
// left out when there is no cause, the last paragraph when there is no advice. `what` therefore
// comes without a full stop.
QString MainPresenter::failureText(const QString& what, const Status& failed, const QString& after) const
{
    QString text = what + QStringLiteral(": ") + fromBytes(failed.text());
    if (!failed.cause().empty())
        text += QStringLiteral(" (") + fromBytes(failed.cause()) + QLatin1Char(')');
    text += QLatin1Char('.');
    if (!after.isEmpty())
        text += QStringLiteral("\n\n") + after;
    return text;
}

void MainPresenter::setFilter(const QString& pattern)
{
    filter_ = pattern;
    refreshFileList();
}

// Shows places, folders and files again from the disk, and then sees to it that the watcher
// follows the folder shown.
void MainPresenter::showHostSide()
{
    view_.showHostPlaces(host_.roots(), host_.rootOf(host_.folder()));
    // The drag-out's scratch folder is the program's own business.
    std::vector<FolderEntry> folders = host_.folderEntries();
    // Only a closed entry is taken out, that is, one among the subfolders. If the person is in the
    // scratch folder or below it, the entry is part of the chain of open folders and has to stay.
    std::erase_if(folders, [this](const FolderEntry& e) { return !e.open && e.path == scratch_.path(); });
    view_.showHostFolders(folders);
    view_.showHostFiles(host_.files());
    watchHostFolder();
}

void MainPresenter::watchHostFolder()
{
    // This runs after each change in the folder too; the watch is left alone when it already
    // stands on this folder and no other.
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
    // The mask touches neither the places nor the folders, so only the files are shown again.
    view_.showHostFiles(host_.files());
}

void MainPresenter::setUserArea(int user)
{
    userArea_ = user;
    refreshFileList();
}

// Reads the image's files with the present format, filter and user area, and fills the list, the
// details, the status line and the disk map from that one reading. Row i means the same file in
// imageFiles_, in the captions and in the view, so rows taken before this call are not valid after
// it.
void MainPresenter::refreshFileList()
{
    // The pseudo-entries "." and ".." are no files: the details leave them out.
    const auto result = listFileDetails(ops_, imageBytes(), image_.format(), toBytes(filter_));
    // Emptied before the result is looked at: after a failed listing no rows of the former image
    // or format may remain.
    imageFiles_.clear();
    if (!result) {
        services_.prompter.error(messageCaption,
            failureText(image_.format().empty()
                    ? QStringLiteral("The files of %1 can not be listed").arg(imageName())
                    : QStringLiteral("The files of %1 can not be listed as %2")
                          .arg(imageName(), fromBytes(image_.format())),
                result.status(), QStringLiteral("Choose another format in the list, or check the image.")));
        view_.showImageFiles({});
        view_.showFileDetails({}, {}, 0);
        view_.showStatus(QString());
        return;
    }
    // The area is sorted out here and not in the listing, so that result still counts the files of
    // other areas for the note on hidden files.
    for (const FileDetails& f : *result)
        if (userArea_ < 0 || f.user == userArea_)
            imageFiles_.push_back(f);
    // Sorted before the captions are made, since both must have the same order.
    std::stable_sort(imageFiles_.begin(), imageFiles_.end(), listedBefore);
    QStringList captions;
    for (const FileDetails& f : imageFiles_)
        captions.append(captionOf(f.user, f.name));
    view_.showImageFiles(captions);
    // Set before showDetailsAndStatus, which puts the note into the status line. It compares with
    // imageFiles_, so that list has to be complete by now.
    hiddenNote_ = hiddenFilesNote(result->size());
    showDetailsAndStatus(captions);
    refreshDiskMap();
}

// What the filter and the user area leave out, so that no file is hidden without a word.
QString MainPresenter::hiddenFilesNote(std::size_t matching) const
{
    QStringList parts;
    // The filter * hides nothing, which spares a second listing of the image.
    if (filter_ != QStringLiteral("*")) {
        if (const auto all = listFileDetails(ops_, imageBytes(), image_.format(), "*")) {
            std::size_t inArea = 0, withoutExtension = 0;
            for (const FileDetails& f : *all)
                if (userArea_ < 0 || f.user == userArea_) {
                    ++inArea;
                    withoutExtension += f.name.find('.') == std::string::npos ? 1 : 0;
                }
            // The counts are unsigned, so the larger one is tested for first: a plain difference
            // below zero would wrap round to a huge number. With 12 files in the area and 9 shown,
            // 3 are hidden; if 3 is also the number without an extension, the filter *.* is named
            // as the reason.
            const std::size_t hidden = inArea > imageFiles_.size() ? inArea - imageFiles_.size() : 0;
            if (hidden > 0 && filter_ == QStringLiteral("*.*") && hidden == withoutExtension)
                parts.append(QStringLiteral("%1 without an extension hidden by *.* (filter * shows them)")
                                 .arg(hidden));
            else if (hidden > 0)
                parts.append(QStringLiteral("%1 hidden by the filter %2").arg(hidden).arg(filter_));
        }
    }
    // matching counts the files of all areas that passed the filter, and imageFiles_ holds those
    // of the chosen area: 20 and 14 leave 6 elsewhere. The list is a part of what was counted, so
    // this can not fall below zero.
    const std::size_t otherAreas = matching - imageFiles_.size();
    if (otherAreas > 0)
        parts.append(QStringLiteral("%1 in other user areas").arg(otherAreas));
    // The leading space belongs to the note, so that the status line can join it to "shown" and
    // has no stray space when there is no note.
    return parts.isEmpty() ? QString()
                           : QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The kB of the details view need the block size, which the disk's usage brings.
void MainPresenter::showDetailsAndStatus(const QStringList& captions)
{
    const auto usage = diskUsage(ops_, imageBytes(), image_.format());
    // Without the usage there is no block size to reckon the kB with, so the details and the
    // status are emptied; the plain list shown before stays.
    if (!usage) {
        view_.showStatus(QString());
        view_.showFileDetails({}, {}, 0);
        return;
    }
    view_.showFileDetails(imageFiles_, captions, usage->blockSize);
    const std::size_t shown = imageFiles_.size();
    // The arguments fill the markers by number, not by place: the note is %7 and comes last in the
    // chain, although it stands right after "shown".
    view_.showStatus(QStringLiteral("%1 %2 shown%7, %3 kB used, %4 kB free, %5 directory entries free, %6")
                         .arg(shown)
                         .arg(shown == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                         .arg(kilobytes(usage->usedBlocks, usage->blockSize))
                         .arg(kilobytes(usage->freeBlocks, usage->blockSize))
                         .arg(usage->freeDirEntries)
                         .arg(fromBytes(usage->format))
                         .arg(hiddenNote_));
}

void MainPresenter::showDiskMap()
{
    // Until this has been called, refreshDiskMap returns at once. From then on each successful
    // listing brings the map up to date too.
    diskMapShown_ = true;
    refreshDiskMap();
}

void MainPresenter::refreshDiskMap()
{
    if (!diskMapShown_ || image_.imagePath().isEmpty())
        return;
    const auto map = diskMap(ops_, imageBytes(), image_.format());
    if (!map) {
        // An empty map replaces the old one, which would show blocks that no longer match the
        // chosen format.
        view_.showDiskMap(DiskMap{}, {});
        return;
    }
    QStringList captions;
    // A listed name starts with two digits for the user area: "12read.me" gives 1 * 10 + 2 = 12
    // and the name "read.me". The names must have at least these two characters.
    for (const std::string& listed : map->files)
        captions.append(captionOf((listed[0] - '0') * 10 + (listed[1] - '0'), listed.substr(2)));
    view_.showDiskMap(*map, captions);
}

void MainPresenter::selectMappedFile(const std::string& listedName)
{
    // The map knows all files of the disk and the list perhaps only some; a file hidden by the
    // filter or the user area is not found, and the selection stays.
    for (std::size_t row = 0; row < imageFiles_.size(); ++row)
        if (imageFiles_[row].listedName == listedName)
            view_.selectImageFile(static_cast<int>(row));
}

void MainPresenter::viewFile(int row)
{
    const Busy busy(*this);
    // The row comes from the view and is checked here, because listedAt and captionAt throw on a
    // row outside the list.
    if (row < 0 || row >= static_cast<int>(imageFiles_.size()))
        return;
    auto bytes = readUserFile(ops_, imageBytes(), image_.format(), listedAt(row));
    if (!bytes) {
        services_.prompter.error(captionAt(row),
            failureText(QStringLiteral("%1 can not be read from %2").arg(captionAt(row), imageName()),
                bytes.status(), {}));
        return;
    }
    // The content is moved to the viewer and must not be used here afterwards.
    view_.openViewer(captionAt(row), std::move(*bytes));
}

void MainPresenter::showMadeImage(const QString& path, const QString& format)
{
    image_.setImagePath(path);
    // The format is given by its name, so it is looked up in the list and nothing is detected or
    // asked.
    const int row = static_cast<int>(image_.formats().indexOf(format));
    if (image_.chooseFormat(row))
        view_.selectFormat(row);
    refreshFileList();
    view_.showHostFiles(host_.files());
}

// Detection at the person's request. Unlike detectOnOpen by itself, it says when the disk is empty
// or when no format fits, since a command without any answer would look as if it had not run.
void MainPresenter::detectImageFormat()
{
    if (image_.imagePath().isEmpty())
        return; // no image chosen yet: nothing to weigh
    const auto detection = detectFormat(ops_, imageBytes());
    // The candidates come best first, so the first one tells whether the disk counts as empty.
    if (detection && !detection->candidates.empty() && detection->candidates.front().fit.empty) {
        // Asked for by the person: an empty disk is said, and the choice stays.
        services_.prompter.message(messageCaption,
            QStringLiteral(
                "%1 is empty, and an empty disk fits every format of its size: the format stays %2.")
                .arg(imageName(), fromBytes(image_.format())));
        return;
    }
    if (!detection || detection->candidates.empty()) {
        services_.prompter.message(messageCaption,
            QStringLiteral("No format fits %1: its size matches no definition.").arg(imageName()));
        return;
    }
    // Cleared first because detectOnOpen may show a warning of its own. weighChosenFormat then has
    // the last word: it replaces the warning according to the format that is now chosen.
    view_.showWarning(QString());
    detectOnOpen();
    weighChosenFormat();
    refreshFileList();
}

// Of a row's three names this one, with the user digits, goes to the operations; nameAt gives the
// bare name for host files and captionAt the text for people. All three throw on a row outside the
// list. The reference points into imageFiles_ and ends with the next listing.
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
    // Without a progress display the work is never cancelled, so the answer is to go on.
    return progress_ == nullptr || progress_->step(done, current);
}

void MainPresenter::endWork()
{
    if (progress_ != nullptr)
        progress_->end();
}

void MainPresenter::getFiles()
{
    const Busy busy(*this);
    // Taken once, so that all files of this command go to the same folder even if another one is
    // shown while a question is open.
    const QString folder = host_.folder();
    const std::vector<int> rows = view_.selectedImageFiles();
    int got = 0;
    beginWork(QStringLiteral("Get"), static_cast<int>(rows.size()));
    // A file that is refused, fails or is not to be overwritten is passed over and the next one
    // follows; only a cancel ends the loop. The note at the end therefore counts the successes
    // against the whole selection.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        const QString name = captionAt(row);
        if (!stepWork(static_cast<int>(i), name))
            break;
        // A name from the image must not lead out of the chosen folder ("/" is a legal
        // CP/M character).
        if (const Status safe = checkHostFileName(nameAt(row)); !safe) {
            services_.prompter.error(name,
                failureText(QStringLiteral("%1 can not be got").arg(name), safe,
                    QStringLiteral("Rename it in the image first (F2).")));
            continue;
        }
        // The host name leaves out the user area, so 0:a.txt and 3:a.txt lead to the same path.
        // When both are selected, the second finds the first one's copy and asks before
        // overwriting it.
        const QString hostPath = joinPath(folder, fromBytes(nameAt(row)));
        const QFileInfo existing(hostPath);
        if (existing.exists() && !existing.isDir()
            && !services_.prompter.ask(name, QStringLiteral("Overwrite?")))
            continue;
        // With the disk's dates kept, as the command line's get -p: the host file takes the
        // modification time the disk keeps.
        const Status done = keepDates_
            ? getFileTo(ops_, imageBytes(), image_.format(), listedAt(row), toBytes(hostPath),
                CopyOutOptions{.preserve = true})
            : getUserFile(ops_, imageBytes(), image_.format(), listedAt(row), toBytes(hostPath));
        if (!done)
            services_.prompter.error(name,
                failureText(QStringLiteral("%1 was not copied from %2 to %3").arg(name, imageName(), folder),
                    done, QStringLiteral("Any file of that name in the folder is as it was.")));
        else
            ++got;
    }
    endWork();
    view_.showHostFiles(host_.files());
    if (!rows.empty())
        view_.showNote(QStringLiteral("%1 of %2 %3 copied to %4")
                           .arg(got)
                           .arg(rows.size())
                           .arg(rows.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"), folder));
}

// True when the image raises no doubt or the person accepts it. It only asks: the caller must then
// create a ForcedWrites, or the guard would still refuse the write that was just confirmed.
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
        // An outer force stays in effect whatever is passed here; this class can switch forcing on
        // for a while, but not off.
        ops_.forceWrite = force || before_;
    }
    // Put back when the scope ends, also on an early return, so that the consent does not carry
    // over to the next command.
    ~ForcedWrites() { ops_.forceWrite = before_; }
    // A copy would restore the flag a second time, perhaps in the middle of another forced step.
    ForcedWrites(const ForcedWrites&) = delete;
    ForcedWrites& operator=(const ForcedWrites&) = delete;

private:
    ImageOperations& ops_;
    bool before_;
};

} // namespace

void MainPresenter::putFiles()
{
    const Busy busy(*this);
    if (image_.imagePath().isEmpty())
        return;
    if (readOnly_) {
        refuseReadOnly();
        return;
    }
    // With nothing selected there is nothing to write, and the question about a doubtful image is
    // spared.
    if (!view_.selectedHostFiles().isEmpty() && !mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    const QString folder = host_.folder();
    const QStringList names = view_.selectedHostFiles();
    int put = 0;
    beginWork(QStringLiteral("Put"), static_cast<int>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        if (!stepWork(static_cast<int>(i), name))
            break;
        const QString hostPath = joinPath(folder, name);
        // A failed file is reported and the next one is tried. The files put before it stay in the
        // image.
        if (const Status done = putUserFile(ops_, imageBytes(), image_.format(), toBytes(hostPath),
                userPrefixedName(putArea(), toBytes(name)));
            !done)
            services_.prompter.error(name, putFailure(name, done));
        else
            ++put;
    }
    endWork();
    // Done after a cancel too, since some files may already have been written.
    refreshFileList();
    if (!names.isEmpty())
        view_.showNote(
            QStringLiteral("%1 of %2 %3 put into %4")
                .arg(put)
                .arg(names.size())
                .arg(names.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"), imageName()));
}

QString MainPresenter::putFailure(const QString& name, const Status& failed) const
{
    return failureText(QStringLiteral("%1 was not put into %2").arg(name, imageName()), failed,
        QStringLiteral("The image is as it was."));
}

void MainPresenter::refuseReadOnly()
{
    services_.prompter.error(messageCaption,
        QStringLiteral(
            "%1 is read-only: nothing can be written to it.\n\nMake the file writable, or copy it, "
            "to change it.")
            .arg(imageName()));
}

QString MainPresenter::deleteQuestion(const std::vector<int>& rows) const
{
    if (rows.size() == 1)
        return QStringLiteral("Delete %1 from %2?").arg(captionAt(rows.front()), imageName());
    QStringList names;
    // Ten names at most keep the box readable: for 12 files it lists ten and then "and 2 more".
    for (std::size_t i = 0; i < rows.size() && i < 10; ++i)
        names.append(captionAt(rows[i]));
    if (rows.size() > 10)
        names.append(QStringLiteral("and %1 more").arg(rows.size() - 10));
    // The image's name and the list go in with one call, which does not search the inserted texts
    // again; a % in a file name thus stays as it is.
    return QStringLiteral("Delete %1 files from %2?\n\n%3")
        .arg(rows.size())
        .arg(imageName(), names.join(QLatin1Char('\n')));
}

void MainPresenter::deleteFiles()
{
    const Busy busy(*this);
    const std::vector<int> rows = view_.selectedImageFiles();
    if (rows.empty())
        return;
    if (readOnly_) {
        refuseReadOnly();
        return;
    }
    // What will be lost is named, and Enter keeps it.
    if (!services_.prompter.askDefaultNo(QStringLiteral("Delete"), deleteQuestion(rows)))
        return;
    // The second question comes only after a Yes to the first, so the person is not asked about
    // doubts for a deletion that is not wanted.
    if (!mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    beginWork(QStringLiteral("Delete"), static_cast<int>(rows.size()));
    // The rows stay valid although files disappear from the image, because imageFiles_ is left as
    // it was until the listing after the loop.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        if (!stepWork(static_cast<int>(i), captionAt(row)))
            break;
        if (const Status done = deleteUserFile(ops_, imageBytes(), image_.format(), listedAt(row)); !done)
            services_.prompter.error(captionAt(row),
                failureText(QStringLiteral("%1 was not deleted from %2").arg(captionAt(row), imageName()),
                    done, QStringLiteral("The image is as it was.")));
    }
    endWork();
    refreshFileList();
}

void MainPresenter::putDroppedFiles(const QStringList& paths)
{
    const Busy busy(*this);
    view_.bringToFront();
    // Our own drag-out copies dropped back write nothing and need no question.
    const bool writes
        = std::any_of(paths.begin(), paths.end(), [&](const QString& p) { return !scratch_.holds(p); });
    if (writes && readOnly_) {
        refuseReadOnly();
        return;
    }
    // Asked once for the whole drop and not for each file.
    if (writes && !mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    beginWork(QStringLiteral("Put"), static_cast<int>(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // Our own drag-out copies dropped back on the list they came from.
        if (scratch_.holds(path)) {
            // Putting it would only write the image's own file again, so the copy is removed from
            // the scratch folder instead. It counts neither as a step nor as a failure.
            QFile::remove(path);
            continue;
        }
        const QString name = lastComponent(path);
        if (!stepWork(static_cast<int>(i), name))
            break;
        if (const Status done = putUserFile(ops_, imageBytes(), image_.format(), toBytes(path),
                userPrefixedName(putArea(), toBytes(name)));
            !done)
            services_.prompter.error(name, putFailure(name, done));
    }
    endWork();
    refreshFileList();
}

void MainPresenter::takeHostDrop(const QStringList& paths)
{
    view_.bringToFront();
    const QString folder = host_.folder();
    int copied = 0;
    for (const QString& path : paths) {
        const QFileInfo from(path);
        const QString target = joinPath(folder, from.fileName());
        // A file dropped back on its own folder, or a folder, is no copy.
        if (!from.isFile() || QFileInfo(target) == from)
            continue;
        if (QFileInfo::exists(target)
            && !services_.prompter.ask(from.fileName(), QStringLiteral("Overwrite?")))
            continue;
        // Written beside the target and renamed over it, so that a failed copy loses nothing.
        const QString part = target + QStringLiteral(".brindle-part");
        // QFile::copy does not overwrite, so a part file left over from an earlier copy would make
        // this one fail.
        QFile::remove(part);
        if (!QFile::copy(path, part) || (QFile::exists(target) && !QFile::remove(target))
            || !QFile::rename(part, target)) {
            QFile::remove(part);
            services_.prompter.error(from.fileName(),
                QStringLiteral(
                    "%1 was not copied to %2.\n\nAny file of that name in the folder is as it was.")
                    .arg(from.fileName(), folder));
            continue;
        }
        ++copied;
    }
    showHostSide();
    if (copied > 0)
        view_.showNote(QStringLiteral("%1 %2 copied to %3")
                           .arg(copied)
                           .arg(copied == 1 ? QStringLiteral("file") : QStringLiteral("files"), folder));
}

EditMenuState MainPresenter::editMenuState(bool imageSelection, bool listHasFocus, bool hostSelection)
{
    // Delete also needs the focus, so that the Del key typed elsewhere deletes nothing.
    return {imageSelection && listHasFocus, imageSelection, hostSelection};
}

// Remembers the press for listMoved. A press beside the files disarms, so that moving the mouse
// from an empty spot does not drag the selection.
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

// Copies the selected files into the scratch folder and hands these copies to the desktop's drag.
// It is all or nothing: if one file can not be had, an error says so and no drag starts.
void MainPresenter::dragOut()
{
    const Busy busy(*this);
    // prepare answers with a text only when the folder can not be used; that text is the reason to
    // show.
    if (const auto why = scratch_.prepare()) {
        services_.prompter.message(messageCaption, *why);
        return;
    }
    QStringList copies;
    bool allCopied = true;
    for (int row : view_.selectedImageFiles()) {
        if (const Status safe = checkHostFileName(nameAt(row)); !safe) {
            services_.prompter.error(captionAt(row),
                failureText(QStringLiteral("%1 can not be dragged out").arg(captionAt(row)), safe,
                    QStringLiteral("Rename it in the image first (F2).")));
            // The loop goes on, so that the person hears of all the names that stand in the way at
            // once.
            allCopied = false;
            continue;
        }
        const QString copy = scratch_.copyPath(fromBytes(nameAt(row)));
        if (const Status done
            = getUserFile(ops_, imageBytes(), image_.format(), listedAt(row), toBytes(copy));
            !done)
            services_.prompter.error(captionAt(row),
                failureText(QStringLiteral("%1 was not copied out of %2 for the drag")
                                .arg(captionAt(row), imageName()),
                    done, QStringLiteral("No drag starts.")));
        // Added after a failed copy too: the path is then still handed to the scratch folder's
        // keeping, and the check further down looks for the file itself.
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

void MainPresenter::renameFile()
{
    const Busy busy(*this);
    const std::vector<int> rows = view_.selectedImageFiles();
    // A new name fits one file only, so with several or none selected nothing happens.
    if (rows.size() != 1 || readOnly_) {
        if (readOnly_)
            refuseReadOnly();
        return;
    }
    const int row = rows.front();
    const QString old = captionAt(row);
    const auto typed = services_.prompter.askText(QStringLiteral("Rename"),
        QStringLiteral("New name for %1 (\"3:name\" moves it to user area 3):").arg(old), old);
    // The box starts with the old caption; text left unchanged means that there is nothing to
    // rename.
    if (!typed || typed->isEmpty() || *typed == old)
        return;
    // The file's present user area goes along for a name typed without one, so that "b.txt" typed
    // for a file in area 2 does not move it.
    const auto target = parseCpmName(toBytes(*typed), imageFiles_.at(static_cast<std::size_t>(row)).user);
    if (!target) {
        services_.prompter.error(QStringLiteral("Rename"),
            failureText(QStringLiteral("%1 can not be a CP/M name").arg(*typed), target.status(),
                QStringLiteral("A name has up to 8 characters, a dot and up to 3 more.")));
        return;
    }
    // Asked after the name has been checked, so that no one confirms a write that a bad name would
    // stop anyway.
    if (!mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    // After a success the name as the disk stores it is compared with the one typed, and the note
    // mentions it only where they differ.
    if (const Status done
        = renameFileNamed(ops_, imageBytes(), image_.format(), listedAt(row), target->qualified());
        !done)
        services_.prompter.error(QStringLiteral("Rename"),
            failureText(QStringLiteral("%1 was not renamed to %2").arg(old, *typed), done,
                QStringLiteral("The image is as it was.")));
    else if (const auto stored = storedName(target->name); stored && storedDiffers(target->name, *stored))
        view_.showNote(QStringLiteral("%1 renamed to %2, stored as %3").arg(old, *typed, fromBytes(*stored)));
    else
        view_.showNote(QStringLiteral("%1 renamed to %2").arg(old, *typed));
    refreshFileList();
}

namespace {

// The attributes the Attributes dialog offers, in its order, as the command line's attr names them.
struct AttributeBox {
    unsigned bit;
    const char* text;
};
// The position in this table ties the dialog together: the names, the starting ticks and the
// answers are all matched by index. A new entry here becomes a new box without other changes.
constexpr AttributeBox attributeBoxes[]
    = {{AttrReadOnly, "Read-only (R/O)"}, {AttrSystem, "System, hidden from DIR (SYS)"},
        {AttrArchive, "Archived (ARC)"}, {AttrF1, "F1"}, {AttrF2, "F2"}, {AttrF3, "F3"}, {AttrF4, "F4"}};

} // namespace

void MainPresenter::changeAttributes()
{
    const Busy busy(*this);
    const std::vector<int> rows = view_.selectedImageFiles();
    if (rows.empty())
        return;
    if (readOnly_) {
        refuseReadOnly();
        return;
    }
    // The boxes start as the first file has them; a box left as it was changes nothing.
    const unsigned first = imageFiles_.at(static_cast<std::size_t>(rows.front())).attributes;
    QStringList names;
    std::vector<bool> ticked;
    for (const AttributeBox& b : attributeBoxes) {
        names.append(QString::fromLatin1(b.text));
        ticked.push_back((first & b.bit) != 0);
    }
    const QString which
        = rows.size() == 1 ? captionAt(rows.front()) : QStringLiteral("%1 files").arg(rows.size());
    const auto boxes = services_.prompter.askFlags(QStringLiteral("Attributes"),
        QStringLiteral("Attributes of %1 in %2:").arg(which, imageName()), names, ticked);
    if (!boxes)
        return;
    // Only differences are collected. If the first file is read-only and the person unticks that
    // box and ticks SYS, set holds AttrSystem and clear AttrReadOnly; an F1 that another selected
    // file has is not touched.
    unsigned set = 0, clear = 0;
    // Bounded by both lengths, because the answer comes from the prompter and may have fewer boxes
    // than the table.
    for (std::size_t i = 0; i < std::size(attributeBoxes) && i < boxes->size(); ++i) {
        if ((*boxes)[i] == ticked[i])
            continue;
        ((*boxes)[i] ? set : clear) |= attributeBoxes[i].bit;
    }
    // OK with no box changed writes nothing, so the question about a doubtful image is not needed
    // either.
    if (set == 0 && clear == 0)
        return;
    if (!mayWrite())
        return;
    const ForcedWrites asked(ops_, true);
    for (int row : rows) {
        const FileDetails& f = imageFiles_.at(static_cast<std::size_t>(row));
        // The namespace is written out because the plain name would find this method itself and
        // not the operation.
        if (const auto done = brindle::changeAttributes(
                ops_, imageBytes(), image_.format(), CpmName{f.user, f.name}, set, clear);
            !done)
            services_.prompter.error(captionAt(row),
                failureText(QStringLiteral("The attributes of %1 were not changed").arg(captionAt(row)),
                    done.status(), QStringLiteral("The image is as it was.")));
    }
    refreshFileList();
}

// Copies the image into a new file of another container type. The image itself is only read, so
// neither the read-only state nor mayWrite is consulted.
void MainPresenter::convertImage()
{
    if (image_.imagePath().isEmpty())
        return;
    QStringList details;
    // The details are filled alongside the types, line for line, so the chosen index fits both.
    const QStringList types = MkfsPresenter::containerTypes(&details);
    const auto type = services_.prompter.choose(QStringLiteral("Convert"),
        QStringLiteral("Copy %1 into a new image of this container type:").arg(imageName()), types, details);
    if (!type)
        return;
    // The true lets the person type the name of a file that does not exist yet, which is the usual
    // case for a new image.
    const auto out = services_.chooser.chooseFile(
        {{QStringLiteral("Disk images (*.dsk *.img *.raw)"), QStringLiteral("All files (*)")}, true,
            QStringLiteral("Convert %1 to").arg(imageName())});
    if (!out)
        return;
    const QString typeName = types.at(*type);
    if (const Status done
        = brindle::convertImage(ops_, imageBytes(), image_.format(), toBytes(*out), toBytes(typeName));
        !done) {
        services_.prompter.error(QStringLiteral("Convert"),
            failureText(QStringLiteral("%1 was not converted to %2").arg(imageName(), *out), done,
                QStringLiteral("Nothing was written; an existing file of that name is never replaced.")));
        return;
    }
    services_.prompter.message(QStringLiteral("Convert"),
        QStringLiteral("%1 was copied to %2 (%3); every file reads the same in both.")
            .arg(imageName(), *out, typeName));
    // The new image may lie in the folder on show, so the host side is read again.
    showHostSide();
}

void MainPresenter::openProjectPage()
{
    const QUrl page = ProgramInfo::projectPage();
    // When nothing could be started, the address is put into the message, so that the person can
    // still reach the page.
    if (!services_.opener.tryOpen(page))
        services_.prompter.warning(QStringLiteral("Online"),
            QStringLiteral(
                "No web browser could be started for %1.\n\nOpen the address in a browser by hand.")
                .arg(page.toString()));
}

} // namespace brindle::ui
