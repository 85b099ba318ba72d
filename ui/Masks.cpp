/*
 * Cuts mask strings at '|' and ';' into pairs, name patterns and dialog filters; incomplete or
 * empty input yields fewer entries or a catch-all, not an error.
 */
#include "Masks.h"

namespace brindle::ui {

QList<MaskChoice> maskChoices(const QString& pairs)
{
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QList<MaskChoice> choices;
    // Stepping by two with the i + 1 bound, "a|b|c" gives just the pair a, b.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        choices.append({parts[i], parts[i + 1]});
    return choices;
}

QStringList maskPatterns(const QString& mask)
{
    QStringList patterns;
    for (const QString& part : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        if (p.isEmpty())
            continue;
        patterns.append(p == QLatin1String("*.*") ? QStringLiteral("*") : p);
    }
    // A mask such as ";" leaves no pattern and so matches every file.
    if (patterns.isEmpty())
        patterns.append(QStringLiteral("*"));
    return patterns;
}

QStringList dialogFilters(const QString& pairs)
{
    QStringList filters;
    for (const MaskChoice& c : maskChoices(pairs))
        filters.append(
            c.text + QStringLiteral(" (") + maskPatterns(c.mask).join(QLatin1Char(' ')) + QLatin1Char(')'));
    return filters;
}

} // namespace brindle::ui
