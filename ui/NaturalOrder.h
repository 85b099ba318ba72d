// The order a file manager shows names in: letters without regard to case, runs of
// digits by their value, so that f2 comes before f10.
#pragma once

#include <QString>

namespace brindle::ui {

// Negative, zero or positive as a comes before, with or after b.
int naturalCompare(const QString& a, const QString& b);

inline bool naturallyBefore(const QString& a, const QString& b)
{
    return naturalCompare(a, b) < 0;
}

} // namespace brindle::ui
