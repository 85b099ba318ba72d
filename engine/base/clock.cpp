/*
 * Implements Clock over the C library's time functions, converting between the fields of struct tm
 * and the plain calendar numbers of LocalFields; systemClock hands out the one shared instance.
 */
#include "brindle/base/clock.h"

#include <ctime>

namespace brindle {

namespace {

class SystemClock final : public Clock {
public:
    HostTime now() const override { return HostTime(std::time(nullptr)); }

    LocalFields toLocal(HostTime t) const override {
        std::time_t tt = std::time_t(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        LocalFields f;
        // struct tm counts years from 1900 and months from 0: 85 and 11 become 1985 and 12.
        f.year = tm.tm_year + 1900;
        f.month = tm.tm_mon + 1;
        f.day = tm.tm_mday;
        f.hour = tm.tm_hour;
        f.minute = tm.tm_min;
        f.second = tm.tm_sec;
        f.dayOfYear = tm.tm_yday;
        return f;
    }

    HostTime fromLocal(const LocalFields& f) const override {
        std::tm tm{};
        tm.tm_year = f.year - 1900;
        tm.tm_mon = f.month - 1;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;
        tm.tm_isdst = -1;  // the local rules for that date decide
        // dayOfYear is not passed on: mktime works from month and day.
        return HostTime(std::mktime(&tm));
    }
};

}  // namespace

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace brindle
