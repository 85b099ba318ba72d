#include "ProgramInfo.h"

#include "operations/operations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace brindle::ui {

namespace {

const char* const projectAddress = "https://github.com/brindle-cpm/brindle";

}  // namespace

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

QUrl ProgramInfo::documentation()
{
    QUrl url = projectPage();
    url.setFragment(QStringLiteral("disk-definitions"));
    return url;
}

QUrl ProgramInfo::licence()
{
    const std::string shipped = shippedDiskdefsLocation();
    QString path;
    if (!shipped.empty())
        path = QFileInfo(QFile::decodeName(QByteArray::fromStdString(shipped))).absolutePath() +
               QStringLiteral("/LICENSE");
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brindle/LICENSE");
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

}  // namespace brindle::ui
