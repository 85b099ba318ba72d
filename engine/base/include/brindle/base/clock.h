// The clock and the local time zone, injected so that stamps can be tested exactly.
#pragma once

#include <cstdint>
#include <ctime>

namespace brindle {

// Host time: seconds since 1 January 1970 UTC; 0 means unknown.
using HostTime = std::int64_t;

// Broken-down local calendar time (the fields of struct tm that stamps use).
struct LocalFields {
    int year = 1970;  // full year, e.g. 1985
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfYear = 0;  // 0 for 1 January
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual HostTime now() const = 0;
    // The local calendar fields of a moment, with the daylight-saving rule in force then.
    virtual LocalFields toLocal(HostTime t) const = 0;
    // The moment of a local calendar time; out-of-range fields carry over, as mktime does.
    virtual HostTime fromLocal(const LocalFields& f) const = 0;
};

// The host's clock and time zone (TZ and the zone database).
const Clock& systemClock();

}  // namespace brindle
