// The host side of the main window: a root to start from, the folder shown (which is
// also the working folder), its subfolders and the files in it that match a mask.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace brindle::ui {

struct FolderEntry {
    QString path; // full path
    QString name; // what the folder list shows
    int depth; // 0 for the root
    bool open; // the shown folder or one of the folders above it
};

class HostBrowser {
public:
    // Starts at the working folder.
    HostBrowser();

    // The places a Linux user starts from: the file system root, the home folder and the
    // mounted volumes, each once.
    QStringList roots() const;
    // The root the shown folder lies under (the longest one that holds it).
    QString rootOf(const QString& folder) const;

    const QString& folder() const { return folder_; }
    // Shows another folder and makes it the working folder; false (nothing changed)
    // when it can not be entered.
    bool setFolder(const QString& path);

    // The folders from the root down to the shown one, then the shown one's subfolders.
    std::vector<FolderEntry> folderEntries() const;

    const QString& mask() const { return mask_; }
    void setMask(const QString& mask) { mask_ = mask; }
    // The files of the shown folder that match the mask, by name.
    QStringList files() const;

private:
    QString folder_;
    QString mask_ = QStringLiteral("*.*");
};

} // namespace brindle::ui
