// What the main and the new-image window share about disk definitions: where they are
// read, and the format list that both offer.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "Interaction.h"
#include "operations/operations.h"

namespace brindle::ui {

// The caption of the program's own message boxes.
extern const QString messageCaption;

// The folder part of a path ("" when there is none).
QString folderOf(const QString& path);

// Definitions are then read first from the diskdefs beside the image.
void readDefinitionsBeside(ImageOperations& ops, const QString& imagePath);

// The format names in file order. Without a usable diskdefs the program cannot offer
// formats: the text is shown and the program ends with status 1; the result is then none.
std::optional<QStringList> loadFormatNames(const ImageOperations& ops, Services& services);

}  // namespace brindle::ui
