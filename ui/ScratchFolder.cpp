#include "ScratchFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace brindle::ui {

ScratchFolder::ScratchFolder(QString path) : path_(std::move(path))
{ }

ScratchFolder::~ScratchFolder()
{
    clear();
}

QString ScratchFolder::copyPath(const QString& name) const
{
    return path_ + QLatin1Char('/') + name;
}

bool ScratchFolder::isOurs() const
{
    struct stat st { };
    const QByteArray p = QFile::encodeName(path_);
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<QString> ScratchFolder::prepare()
{
    clear();
    const QByteArray p = QFile::encodeName(path_);
    struct stat st { };
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("Can not use the scratch folder %1: %2")
                .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        // One level only: the working folder at start is there, or nothing is expected.
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("Can not make the scratch folder %1: %2")
                .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        if (::lstat(p.constData(), &st) != 0)
            return QStringLiteral("Can not use the scratch folder %1: %2")
                .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QStringLiteral("The scratch folder %1 is not used: it is a symbolic link, not a folder, or "
                              "belongs to another user. Remove it and drag again.")
            .arg(path_);
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return QStringLiteral("Can not make the scratch folder %1 private: %2")
            .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    used_ = true;
    return std::nullopt;
}

void ScratchFolder::keep(const QStringList& copies)
{
    kept_.append(copies);
}

void ScratchFolder::clear()
{
    if (!used_)
        return;
    used_ = false;
    // Someone else's folder put in place since the drag: leave whatever is in it alone.
    if (!isOurs()) {
        kept_.clear();
        return;
    }
    for (const QString& copy : std::as_const(kept_))
        QFile::remove(copy);
    kept_.clear();
    ::rmdir(QFile::encodeName(path_).constData());
}

bool ScratchFolder::holds(const QString& hostPath) const
{
    const qsizetype slash = hostPath.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && hostPath.left(slash) == path_;
}

} // namespace brindle::ui
