#include "Definitions.h"

#include "MainPresenter.h"

namespace brindle::ui {

const QString messageCaption = QStringLiteral("Message Box");

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

void readDefinitionsBeside(ImageOperations& ops, const QString& imagePath)
{
    ops.paths.imageDiskdefsPath = toBytes(folderOf(imagePath) + QStringLiteral("/diskdefs"));
}

std::optional<QStringList> loadFormatNames(const ImageOperations& ops, Services& services)
{
    const NameList result = ops.listFormats();
    if (result.error) {
        services.prompter.message(messageCaption, fromBytes(*result.error));
        services.quit(1);
        return std::nullopt;
    }
    QStringList names;
    for (const std::string& name : result.names)
        names.append(fromBytes(name));
    return names;
}

}  // namespace brindle::ui
