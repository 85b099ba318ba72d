/*
 * Keeps the host folder on show in step with the process's working folder and answers what lies
 * around it: starting places, the chain of folders and the files that match the mask. The lists
 * are read from the disk at each call and not kept, so a caller sees changes by asking again.
 */
#include "HostBrowser.h"

#include "Masks.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace brindle::ui {

HostBrowser::HostBrowser() : folder_(QDir::currentPath())
{ }

QStringList HostBrowser::roots() const
{
    QStringList result{QStringLiteral("/")};
    const QString home = QDir::homePath();
    if (!result.contains(home))
        result.append(home);
    QStringList volumes;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const QString root = v.rootPath();
        // Single files bind-mounted by containers are no places to browse.
        if (v.isValid() && v.isReady() && QFileInfo(root).isDir() && !result.contains(root)
            && !volumes.contains(root))
            volumes.append(root);
    }
    // Only the volumes are sorted; the root and the home folder stay in front.
    volumes.sort();
    result.append(volumes);
    return result;
}

QString HostBrowser::rootOf(const QString& folder) const
{
    QString best = QStringLiteral("/");
    for (const QString& r : roots()) {
        // The slash is added so that /mnt/a does not count as holding /mnt/ab.
        const bool holds
            = folder == r || folder.startsWith(r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/'));
        if (holds && r.size() > best.size())
            best = r;
    }
    return best;
}

bool HostBrowser::setFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The working folder is changed before folder_, so a folder that exists but can not be entered
    // leaves both as they were.
    if (!QFileInfo(clean).isDir() || !QDir::setCurrent(clean))
        return false;
    folder_ = clean;
    return true;
}

std::vector<FolderEntry> HostBrowser::folderEntries() const
{
    std::vector<FolderEntry> entries;
    // For /srv/disks the list is "/" at depth 0, /srv at 1, /srv/disks at 2, then its subfolders
    // at 3.
    entries.push_back({QStringLiteral("/"), QStringLiteral("/"), 0, true});
    QString path;
    int depth = 0;
    for (const QString& part : folder_.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        entries.push_back({path, part, ++depth, true});
    }
    const QDir dir(folder_);
    const QStringList subfolders
        = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& sub : subfolders)
        entries.push_back({dir.filePath(sub), sub, depth + 1, false});
    return entries;
}

QStringList HostBrowser::files() const
{
    QDir dir(folder_);
    dir.setNameFilters(maskPatterns(mask_));
    return dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
}

} // namespace brindle::ui
