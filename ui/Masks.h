// File masks in the Windows style the windows are described in ("*.*|*.*|*.dsk|*.dsk"),
// turned into what Qt and a Linux folder need.
#pragma once

#include <QString>
#include <QStringList>

namespace brindle::ui {

struct MaskChoice {
    QString text; // what the chooser shows
    QString mask; // the mask itself, for example "*.com"
};

// Splits "text|mask|text|mask..." into its pairs; a last text without a mask is dropped.
QList<MaskChoice> maskChoices(const QString& pairs);

// The name patterns of a mask: "*.*" stands for every file, as it does on Windows,
// where a Linux pattern "*.*" would miss names without a dot; "a;b" gives two patterns.
QStringList maskPatterns(const QString& mask);

// The pairs as file-dialog name filters ("*.dsk (*.dsk)"), in their order.
QStringList dialogFilters(const QString& pairs);

} // namespace brindle::ui
