// The folder Brindle_tmp in the working folder at start, where dragged-out files are
// copied so that a file manager can take them.
//
// File managers on Linux copy a dropped file after the drop has returned to us, so the
// copies of a drag stay until the next drag-out or the end of the program. The folder
// has a name anyone can predict, so it is used only when it is a real folder of this
// user, kept private to them: otherwise another user could have the copies written
// wherever a symbolic link of theirs points.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace brindle::ui {

class ScratchFolder {
public:
    explicit ScratchFolder(QString path);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const QString& path() const { return path_; }
    QString copyPath(const QString& name) const;

    // Before a drag-out: removes the copies of the last drag, then makes sure the folder
    // is there, is a folder of this user and private to them. Returns why it cannot be used.
    std::optional<QString> prepare();

    // Copies to remove at the next prepare() or at the end.
    void keep(const QStringList& copies);
    const QStringList& kept() const { return kept_; }

    // Removes the kept copies, then the folder when nothing else is left in it.
    void clear();

    // True when the path's folder is this folder, compared exactly as written.
    bool holds(const QString& hostPath) const;

private:
    bool isOurs() const;

    QString path_;
    QStringList kept_;
    bool used_ = false; // prepared in this run; an untouched folder is never removed
};

} // namespace brindle::ui
