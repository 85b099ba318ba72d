// A clock for exact stamp tests: a fixed "now" and a fixed offset from UTC (no daylight
// saving unless a rule is given), so results do not depend on the machine's zone.
#pragma once

#include "brindle/base/clock.h"
#include "fs/stamps.h"

namespace brindle::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(HostTime now = 0, int offsetSeconds = 0) : now_(now), offset_(offsetSeconds) {}

    void setNow(HostTime t) { now_ = t; }
    void setOffset(int seconds) { offset_ = seconds; }

    HostTime now() const override { return now_; }

    LocalFields toLocal(HostTime t) const override { return fieldsOf(t + offset_); }

    HostTime fromLocal(const LocalFields& f) const override {
        return utcSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second) - offset_;
    }

    // The calendar fields of seconds since 1970 read as UTC.
    static LocalFields fieldsOf(HostTime t) {
        std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
        std::int64_t secs = t - days * 86400;
        // Civil date from a day count (proleptic Gregorian).
        std::int64_t z = days + 719468;
        std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        std::int64_t doe = z - era * 146097;
        std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        std::int64_t y = yoe + era * 400;
        std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        std::int64_t mp = (5 * doy + 2) / 153;
        int d = int(doy - (153 * mp + 2) / 5 + 1);
        int m = int(mp < 10 ? mp + 3 : mp - 9);
        if (m <= 2) ++y;
        LocalFields f;
        f.year = int(y);
        f.month = m;
        f.day = d;
        f.hour = int(secs / 3600);
        f.minute = int(secs % 3600 / 60);
        f.second = int(secs % 60);
        f.dayOfYear = int(days - (utcSeconds(f.year, 1, 1, 0, 0, 0) / 86400));
        return f;
    }

private:
    HostTime now_;
    int offset_;
};

}  // namespace brindle::test
