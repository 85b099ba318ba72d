#include "NaturalOrder.h"

namespace brindle::ui {

namespace {

// The run of digits starting at i, without its leading zeros; i moves past it.
QStringView digitRun(const QString& s, qsizetype& i)
{
    while (i < s.size() && s[i] == QLatin1Char('0') && i + 1 < s.size() && s[i + 1].isDigit())
        ++i;
    const qsizetype from = i;
    while (i < s.size() && s[i].isDigit())
        ++i;
    return QStringView(s).mid(from, i - from);
}

} // namespace

int naturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const QStringView x = digitRun(a, i), y = digitRun(b, j);
            // More digits (past leading zeros) is the larger number; else digit by digit.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0)
                return c;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Names that differ only in case or leading zeros still have one order.
    return QString::compare(a, b);
}

} // namespace brindle::ui
