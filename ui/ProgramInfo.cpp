#include "ProgramInfo.h"

#include "operations/operations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace brindle::ui {

namespace {

const char* const projectAddress = "https://github.com/brindle-cpm/brindle";

} // namespace

QString ProgramInfo::title()
{
    return QStringLiteral("Brindle GUI");
}

QString ProgramInfo::mainCaption()
{
    return QStringLiteral("Brindle GUI  (ORVIK)");
}

QString ProgramInfo::version()
{
    return QStringLiteral("Ver 1.04e+orvik");
}

QUrl ProgramInfo::projectPage()
{
    return QUrl(QString::fromLatin1(projectAddress));
}

// A file shipped with the program: share/brindle beside the program's folder, installed or in a build tree.
static QUrl shippedFile(const QString& name)
{
    const std::string shipped = shippedDiskdefsLocation();
    QString path;
    if (!shipped.empty())
        path = QFileInfo(QFile::decodeName(QByteArray::fromStdString(shipped))).absolutePath()
            + QLatin1Char('/') + name;
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brindle/") + name;
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// The README shipped with the program, at its section on disk definitions: it is there
// without a network, and it describes exactly this version.
QUrl ProgramInfo::documentation()
{
    QUrl url = shippedFile(QStringLiteral("README.md"));
    url.setFragment(QStringLiteral("disk-definitions"));
    return url;
}

QUrl ProgramInfo::licence()
{
    return shippedFile(QStringLiteral("LICENSE"));
}

} // namespace brindle::ui
