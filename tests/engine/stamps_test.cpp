// Time stamps: the CP/M and DateStamper forms to and from host time, and the node's
// three times into and out of stamp entries and the DateStamper buffer.
#include "fs/stamps.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brindle/defs/diskdefs.h"
#include "brindle/fs/lookup.h"
#include "brindle/fs/mount.h"
#include "brindle/fs/ondisk.h"
#include "brindle/storage/device.h"
#include "fake_clock.h"
#include "image_builder.h"

namespace brindle {
namespace {

using test::FakeClock;
using Bytes = std::vector<std::uint8_t>;

// Calendar time read as UTC, from the C library rather than from the engine.
HostTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // tm_isdst and the weekday fields stay zero, and timegm ignores them. It also carries fields
    // that are out of range, and tests below depend on that: 36 December 1985 becomes 5 January
    // 1986.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return HostTime(timegm(&tm));
}

// There is no seconds field because both stamp forms stop at the minute. The utc overload for this
// type therefore gives second 0, and tests add seconds themselves where they want to see them
// dropped.
struct Civil {
    int year, month, day, hour, minute;
};

std::ostream& operator<<(std::ostream& os, const Civil& c) {
    return os << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute;
}

HostTime utc(const Civil& c) { return utc(c.year, c.month, c.day, c.hour, c.minute); }

// Offsets of local time from UTC that the tests run each conversion under.
const int kOffsets[] = {0, 3600, -5 * 3600, 13 * 3600 + 45 * 60};

// ---------------------------------------------------------------------------
// CP/M stamps

struct DayCase {
    // Local calendar time. The tests subtract the clock's offset to get the host time, so one row
    // serves every entry of kOffsets.
    Civil local;
    // Counted with 1 January 1978 as day 1, so 31 December 1978 is 365 and 1 January 1979 is 366.
    unsigned day;
    std::uint8_t hour, minute;  // BCD
};

std::ostream& operator<<(std::ostream& os, const DayCase& c) { return os << c.local << " day " << c.day; }

// Both tests below run over the same table, so each row has to hold for decoding and for encoding.
class CpmStampTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(CpmStampTest, ConvertsToHostTime) {
    const DayCase& c = GetParam();
    for (int offset : kOffsets) {
        FakeClock clock(utc(2024, 1, 1), offset);
        // Host time is local time minus the offset. With offset 3600, day 1 at 00:00 local is 31
        // December 1977, 23:00 UTC; with the negative offset the result moves forward to 05:00 UTC
        // on 1 January 1978.
        EXPECT_EQ(cpmToUnixTime(c.day, c.hour, c.minute, clock), utc(c.local) - offset) << "offset " << offset;
    }
}

TEST_P(CpmStampTest, ConvertsFromHostTime) {
    const DayCase& c = GetParam();
    for (int offset : kOffsets) {
        FakeClock clock(utc(2024, 1, 1), offset);
        // Seconds are dropped.
        CpmStamp s = unixToCpmTime(utc(c.local) - offset + 37, clock);
        // The 37 extra seconds would push the minute up if the conversion rounded. 23:59:37 has to
        // stay 0x23, 0x59 on the same day, not become 00:00 on the next.
        EXPECT_EQ(s.day, c.day) << "offset " << offset;
        EXPECT_EQ(s.hour, c.hour) << "offset " << offset;
        EXPECT_EQ(s.minute, c.minute) << "offset " << offset;
    }
}

// The rows sit on both sides of year ends and leap days. 1980 begins on day 731, so 29 February is
// 731 + 31 + 28 = 790. 2000 has a 29 February (8095) but 2100 has none, so 44619 and 44620 are 28
// February and 1 March. The last row is close to 65535, the highest day number that fits the two
// bytes of a stamp.
INSTANTIATE_TEST_SUITE_P(
    Calendar, CpmStampTest,
    ::testing::Values(DayCase{{1978, 1, 1, 0, 0}, 1, 0x00, 0x00}, DayCase{{1978, 12, 31, 12, 0}, 365, 0x12, 0x00},
                      DayCase{{1979, 1, 1, 0, 0}, 366, 0x00, 0x00}, DayCase{{1980, 2, 28, 8, 5}, 789, 0x08, 0x05},
                      DayCase{{1980, 2, 29, 23, 59}, 790, 0x23, 0x59}, DayCase{{1980, 3, 1, 0, 1}, 791, 0x00, 0x01},
                      DayCase{{1985, 12, 24, 23, 59}, 2915, 0x23, 0x59},
                      DayCase{{1999, 12, 31, 19, 45}, 8035, 0x19, 0x45},
                      DayCase{{2000, 1, 1, 10, 10}, 8036, 0x10, 0x10}, DayCase{{2000, 2, 29, 6, 30}, 8095, 0x06, 0x30},
                      DayCase{{2000, 3, 1, 6, 30}, 8096, 0x06, 0x30},
                      DayCase{{2037, 12, 31, 23, 59}, 21915, 0x23, 0x59},
                      DayCase{{2100, 2, 28, 12, 0}, 44619, 0x12, 0x00}, DayCase{{2100, 3, 1, 12, 0}, 44620, 0x12, 0x00},
                      DayCase{{2157, 6, 1, 0, 0}, 65531, 0x00, 0x00}));

// These rows are checked for decoding alone, since some of them name a moment that also has a
// regular form: day 1 at hour 0x24 is the same time as day 2 at hour 0x00, so encoding could not
// give the odd form back.
struct CarryCase {
    const char* what;
    unsigned day;
    std::uint8_t hour, minute;
    HostTime utcResult;  // with local time equal to UTC
};

std::ostream& operator<<(std::ostream& os, const CarryCase& c) { return os << c.what; }

class CpmStampCarryTest : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CpmStampCarryTest, DecodesWithoutRangeChecks) {
    const CarryCase& c = GetParam();
    FakeClock clock(utc(2024, 1, 1), 0);
    // Each BCD byte counts as high nibble times 10 plus low nibble, with no limit on either. So
    // 0x0A is 10, 0x99 is 99 minutes or 1:39, and 0xFF is 15 * 10 + 15 = 165. The sums then carry
    // into hours and days.
    EXPECT_EQ(cpmToUnixTime(c.day, c.hour, c.minute, clock), c.utcResult);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpmStampCarryTest,
    ::testing::Values(CarryCase{"day 0 is the day before day 1", 0, 0x00, 0x00, utc(1977, 12, 31)},
                      CarryCase{"day 0 keeps its hour and minute", 0, 0x13, 0x14, utc(1977, 12, 31, 13, 14)},
                      CarryCase{"hour 24 carries into the next day", 1, 0x24, 0x00, utc(1978, 1, 2, 0, 0)},
                      CarryCase{"minute 60 carries into the next hour", 1, 0x00, 0x60, utc(1978, 1, 1, 1, 0)},
                      CarryCase{"nibble 10 counts as 10", 1, 0x0A, 0x0A, utc(1978, 1, 1, 10, 10)},
                      CarryCase{"minute 0x99", 1, 0x00, 0x99, utc(1978, 1, 1, 1, 39)},
                      CarryCase{"hour 0xFF is 165 hours", 1, 0xFF, 0x00, utc(1978, 1, 1) + 165 * 3600}));

TEST(CpmStamp, LocalDateDecidesTheDayNumber) {
    // 23:30 UTC on the last day of 1978 is already 1979 one hour east of UTC.
    FakeClock clock(utc(2024, 1, 1), 3600);
    CpmStamp s = unixToCpmTime(utc(1978, 12, 31, 23, 30), clock);
    // The local time is 00:30 on 1 January 1979. Taking the day from the UTC date would give 365
    // with the same minute, so the day and the hour are what tell the two apart.
    EXPECT_EQ(s.day, 366u);
    EXPECT_EQ(s.hour, 0x00);
    EXPECT_EQ(s.minute, 0x30);
}

// A zone one hour east of UTC in winter and two in summer (April to September, by the
// UTC date), so that the offset of the conversion moment and of the stamped date differ.
class SeasonalClock final : public Clock {
public:
    explicit SeasonalClock(HostTime now) : now_(now) {}
    HostTime now() const override { return now_; }
    // The offset is looked up for t itself, not for now_, so a July moment gets two hours even
    // when the clock stands in January.
    LocalFields toLocal(HostTime t) const override { return FakeClock::fieldsOf(t + offsetAt(t)); }
    // The local fields are first read as if they were UTC, and that guess picks the offset. Within
    // hours of a change of season this need not undo toLocal: 1 April 00:30 local gives 31 March
    // 22:30 UTC, which toLocal shows as 23:30. The dates used with this clock are well away from
    // such a change.
    HostTime fromLocal(const LocalFields& f) const override {
        HostTime guess = utc(f.year, f.month, f.day, f.hour, f.minute, f.second);
        return guess - offsetAt(guess);
    }
    static int offsetAt(HostTime t) {
        int month = FakeClock::fieldsOf(t).month;
        return month >= 4 && month <= 9 ? 7200 : 3600;
    }

private:
    HostTime now_;
};

// The two directions are deliberately not inverse across seasons. In summer, 12:00 on a January
// date decodes to 10:00 UTC, and encoding 10:00 UTC of that January day gives 11:00. Code that
// reads a stamp and writes it back can therefore shift it by an hour.
TEST(CpmStamp, UsesTheOffsetInForceNowNotTheOffsetOfTheStampedDate) {
    // 1 January 1985, 12:00 local: day 2558.
    SeasonalClock summerNow(utc(2024, 7, 1));
    EXPECT_EQ(cpmToUnixTime(2558, 0x12, 0x00, summerNow), utc(1985, 1, 1, 12) - 7200);
    SeasonalClock winterNow(utc(2024, 1, 15));
    EXPECT_EQ(cpmToUnixTime(2558, 0x12, 0x00, winterNow), utc(1985, 1, 1, 12) - 3600);
    // The other way, the zone rule of the moment itself applies.
    CpmStamp july = unixToCpmTime(utc(1985, 7, 1, 10), winterNow);
    EXPECT_EQ(july.hour, 0x12);
    CpmStamp january = unixToCpmTime(utc(1985, 1, 1, 10), summerNow);
    EXPECT_EQ(january.hour, 0x11);
}

// ---------------------------------------------------------------------------
// DateStamper stamps

using Stamp5 = std::array<std::uint8_t, 5>;

// The five bytes are year, month, day, hour and minute, each in BCD. The year has two digits, so
// the century has to be derived.
struct DsCase {
    Stamp5 bytes;
    std::optional<Civil> local;  // none: no stamp
};

std::ostream& operator<<(std::ostream& os, const DsCase& c) {
    // std::hex stays set on the stream, so it is put back to decimal at the end; otherwise later
    // numbers in the same test message would print in hex.
    os << std::hex;
    for (auto b : c.bytes) os << int(b) << ' ';
    return os << std::dec;
}

class DsStampTest : public ::testing::TestWithParam<DsCase> {};

TEST_P(DsStampTest, ConvertsToHostTime) {
    const DsCase& c = GetParam();
    for (int offset : kOffsets) {
        FakeClock clock(utc(2024, 1, 1), offset);
        // A missing stamp has to give exactly 0 under each offset. Subtracting the offset there
        // would turn "unknown" into a real time near the start of 1970.
        HostTime want = c.local ? utc(*c.local) - offset : 0;
        EXPECT_EQ(dsToUnixTime(c.bytes.data(), clock), want) << "offset " << offset;
    }
}

TEST_P(DsStampTest, ConvertsFromHostTime) {
    const DsCase& c = GetParam();
    // The row without a stamp has no local time to encode. The test for time zero below covers
    // that direction.
    if (!c.local) return;
    for (int offset : kOffsets) {
        FakeClock clock(utc(2024, 1, 1), offset);
        Stamp5 out;
        // The filler makes a byte that the conversion fails to write show up, which a zeroed array
        // would hide in rows such as 2000 with its zero year byte.
        out.fill(0xEE);
        unixToDsTime(utc(*c.local) - offset + 59, out.data(), clock);
        EXPECT_EQ(out, c.bytes) << "offset " << offset;
    }
}

// Years 70 to 99 belong to the 1900s and 00 to 69 to the 2000s; the rows 0x69 and 0x70 pin both
// sides of that split. The 1970 row uses 2 January so that its host time stays above 0 even 13:45
// east of UTC, where it is 10:16 UTC on 1 January.
INSTANTIATE_TEST_SUITE_P(Cases, DsStampTest,
                         ::testing::Values(DsCase{{0x85, 0x12, 0x24, 0x23, 0x59}, Civil{1985, 12, 24, 23, 59}},
                                           DsCase{{0x05, 0x01, 0x02, 0x03, 0x04}, Civil{2005, 1, 2, 3, 4}},
                                           DsCase{{0x00, 0x06, 0x15, 0x12, 0x00}, Civil{2000, 6, 15, 12, 0}},
                                           DsCase{{0x69, 0x12, 0x31, 0x23, 0x59}, Civil{2069, 12, 31, 23, 59}},
                                           DsCase{{0x70, 0x01, 0x02, 0x00, 0x01}, Civil{1970, 1, 2, 0, 1}},
                                           DsCase{{0x99, 0x12, 0x31, 0x23, 0x59}, Civil{1999, 12, 31, 23, 59}},
                                           DsCase{{0x80, 0x02, 0x29, 0x10, 0x20}, Civil{1980, 2, 29, 10, 20}},
                                           DsCase{{0x00, 0x00, 0x00, 0x00, 0x00}, std::nullopt}));

TEST(DsStamp, TimeZeroIsWrittenAsNoStampAndReadsBackAsZero) {
    FakeClock clock(utc(2024, 1, 1), 3600);
    Stamp5 out;
    out.fill(0x55);
    // At this offset, time 0 is 01:00 local on 1 January 1970 and could be written as a regular
    // stamp. It becomes five zero bytes instead, because host time 0 stands for "no stamp" in both
    // directions.
    unixToDsTime(0, out.data(), clock);
    EXPECT_EQ(out, (Stamp5{0, 0, 0, 0, 0}));
    EXPECT_EQ(dsToUnixTime(out.data(), clock), 0);
}

TEST(DsStamp, OneNonZeroByteIsAStamp) {
    FakeClock clock(utc(2024, 1, 1), 0);
    Stamp5 minute{0x85, 0x01, 0x01, 0x00, 0x01};
    EXPECT_EQ(dsToUnixTime(minute.data(), clock), utc(1985, 1, 1, 0, 1));
}

// ---------------------------------------------------------------------------
// The host's own clock: the zone is set here, so the results hold in any zone.

class HostZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied into a string because the pointer from getenv may not survive the
        // setenv in zone(). The optional keeps an unset TZ apart from one set to an empty text, so
        // TearDown can restore either state.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        // The C library has to reread TZ after it changes; without this, later tests in the
        // process could go on using the zone set here.
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// A POSIX rule rather than a zone name, so it needs no zone database. POSIX counts offsets west of
// UTC, so CET-1 is one hour east; summer time runs from the last Sunday of March to the last
// Sunday of October.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The offset comes from the stamped date: one hour for the December stamp (23:59 becomes 22:59
// UTC) and two for July (12:00 becomes 10:00 UTC). Unlike CP/M stamps, these survive a round trip
// whatever the season is now.
TEST_F(HostZoneTest, DateStamperTimesFollowTheRulesOfTheirOwnDate) {
    zone(kCentralEurope);
    const Clock& clock = systemClock();
    Stamp5 winter{0x85, 0x12, 0x24, 0x23, 0x59};
    Stamp5 summer{0x85, 0x07, 0x01, 0x12, 0x00};
    EXPECT_EQ(dsToUnixTime(winter.data(), clock), utc(1985, 12, 24, 22, 59));
    EXPECT_EQ(dsToUnixTime(summer.data(), clock), utc(1985, 7, 1, 10, 0));
    Stamp5 out{};
    unixToDsTime(utc(1985, 7, 1, 10, 0), out.data(), clock);
    EXPECT_EQ(out, summer);
    unixToDsTime(utc(1985, 12, 24, 22, 59), out.data(), clock);
    EXPECT_EQ(out, winter);
}

TEST_F(HostZoneTest, CpmStampsFromHostTimeUseTheRulesOfThatMoment) {
    zone(kCentralEurope);
    CpmStamp july = unixToCpmTime(utc(1985, 7, 1, 10, 0), systemClock());
    EXPECT_EQ(july.hour, 0x12);
    CpmStamp january = unixToCpmTime(utc(1985, 1, 1, 10, 0), systemClock());
    EXPECT_EQ(january.hour, 0x11);
}

// These zones have no summer time, so the offset in force now is the same on any day the test runs
// and the expected values can be constants. The signs differ between the columns because POSIX
// counts west as positive: EST5 is five hours behind UTC.
TEST_F(HostZoneTest, CpmStampsToHostTimeInFixedZones) {
    struct {
        const char* tz;
        int eastOfUtc;
    } zones[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"JST-9", 9 * 3600}};
    for (const auto& z : zones) {
        zone(z.tz);
        EXPECT_EQ(cpmToUnixTime(1, 0x00, 0x00, systemClock()), utc(1978, 1, 1) - z.eastOfUtc) << z.tz;
        EXPECT_EQ(cpmToUnixTime(790, 0x23, 0x59, systemClock()), utc(1980, 2, 29, 23, 59) - z.eastOfUtc) << z.tz;
    }
}

TEST_F(HostZoneTest, CpmStampsToHostTimeUseTheOffsetOfNow) {
    zone(kCentralEurope);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC and includes summer time, so it is 3600 or 7200 here
    // depending on the day of the run. The expected value below is 11:00 or 10:00 UTC accordingly.
    long offsetNow = local.tm_gmtoff;
    // A summer date converts with today's offset, whatever the season today.
    EXPECT_EQ(cpmToUnixTime(2739, 0x12, 0x00, systemClock()), utc(1985, 7, 1, 12) - offsetNow);  // 1 July 1985
}

// ---------------------------------------------------------------------------
// Stamps of a node: CP/M 3 stamp entries

// A drive made by hand: a directory of 16 entries, all free, with CP/M 3 stamps.
class NodeStampTest : public ::testing::Test {
protected:
    // The drive keeps a pointer to the clock and the node one to the drive. Members are destroyed
    // in reverse order, so this order keeps each target alive longer than whatever points at it.
    FakeClock clock{utc(2024, 1, 1), 0};
    Drive drive;
    FileNode node;

    void SetUp() override {
        drive.geometry.maxdir = 16;
        drive.directory.assign(16 * kEntrySize, kFreeEntry);
        drive.geometry.osFlags = HighUsers | Cpm3Stamps | Cpm3Labels;
        drive.createStamps = true;
        drive.clock = &clock;
        node.drive = &drive;
        // The update functions write stamps for regular files alone, so without this mode the
        // update tests would find nothing written.
        node.mode = s_ifreg | 0644;
    }

    std::uint8_t* entry(int i) { return drive.directory.data() + i * kEntrySize; }

    // Marks entry i as a stamp entry with every byte after the first set to a filler.
    void stampEntry(int i, std::uint8_t filler = 0x00) {
        std::uint8_t* e = entry(i);
        e[0] = kStampEntry;
        for (int b = 1; b < kEntrySize; ++b) e[b] = filler;
    }

    // Slot k of the stamp entry at i: first stamp, update stamp, password mode.
    void setSlot(int i, int k, unsigned firstDay, std::uint8_t firstHour, std::uint8_t firstMinute, unsigned updateDay,
                 std::uint8_t updateHour, std::uint8_t updateMinute, std::uint8_t mode) {
        // Slots start at bytes 1, 11 and 21 of the entry. Day numbers are stored low byte first:
        // 2915 is 0x0B63 and goes in as 0x63, 0x0B. The tenth byte of a slot is left as it was.
        std::uint8_t* s = entry(i) + 1 + 10 * k;
        s[0] = std::uint8_t(firstDay & 0xFF);
        s[1] = std::uint8_t(firstDay >> 8);
        s[2] = firstHour;
        s[3] = firstMinute;
        s[4] = std::uint8_t(updateDay & 0xFF);
        s[5] = std::uint8_t(updateDay >> 8);
        s[6] = updateHour;
        s[7] = updateMinute;
        s[8] = mode;
    }

    // A value that no stamp in these tests produces, so a time that the reader leaves alone can be
    // told from one it sets to 0.
    void presetTimes() { node.atime = node.mtime = node.ctime = 12345; }
};

// Every fourth entry holds the stamps of the three before it: entry i uses slot i % 4 of the entry
// at the end of its group. Entry 5, for example, uses slot 1 of entry 7.
TEST_F(NodeStampTest, ReadsTheSlotOfEachEntryOfAGroup) {
    stampEntry(3);
    stampEntry(7);
    // Slot k of group g: first stamp on day 2915 + 10g + k at 10:0k, update a day later
    // at 20:0k, password mode 0x20 << k.
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 3; ++k)
            setSlot(4 * g + 3, k, unsigned(2915 + 10 * g + k), 0x10, std::uint8_t(k), unsigned(2916 + 10 * g + k), 0x20,
                    std::uint8_t(k), std::uint8_t(0x20 << k));
    for (int g = 0; g < 2; ++g) {
        for (int k = 0; k < 3; ++k) {
            int index = 4 * g + k;
            presetTimes();
            std::uint8_t mode = readCpm3Stamps(node, index);
            EXPECT_EQ(mode, 0x20 << k) << index;
            // For g = 1 the day runs past the end of December, and utc carries it: 24 + 10 + 2 =
            // 36 is 5 January 1986.
            EXPECT_EQ(node.ctime, utc(1985, 12, 24 + 10 * g + k, 10, k)) << index;
            EXPECT_EQ(node.atime, 0) << index;
            EXPECT_EQ(node.mtime, utc(1985, 12, 25 + 10 * g + k, 20, k)) << index;
        }
    }
}

TEST_F(NodeStampTest, WithoutCreateStampsTheFirstStampIsTheAccessTime) {
    stampEntry(3);
    setSlot(3, 1, 2915, 0x23, 0x59, 790, 0x01, 0x02, 0x80);
    // The slot has one place for the first stamp, and this flag alone decides whether it means
    // creation or access. The time that is not stored reads as 0.
    drive.createStamps = false;
    presetTimes();
    EXPECT_EQ(readCpm3Stamps(node, 1), 0x80);
    EXPECT_EQ(node.atime, utc(1985, 12, 24, 23, 59));
    EXPECT_EQ(node.ctime, 0);
    EXPECT_EQ(node.mtime, utc(1980, 2, 29, 1, 2));
}

// Zero bytes are decoded like any other CP/M stamp, so day 0 gives a real date here. An all-zero
// DateStamper slot gives 0 instead. The access time is 0 only because the drive keeps creation
// stamps.
TEST_F(NodeStampTest, AZeroSlotReadsAsTheLastDayOf1977) {
    stampEntry(3, 0x00);
    presetTimes();
    EXPECT_EQ(readCpm3Stamps(node, 2), 0);
    EXPECT_EQ(node.ctime, utc(1977, 12, 31));
    EXPECT_EQ(node.mtime, utc(1977, 12, 31));
    EXPECT_EQ(node.atime, 0);
}

TEST_F(NodeStampTest, NoStampsWithoutTheFlagOrTheEntry) {
    struct {
        const char* what;
        unsigned flags;
        std::uint8_t status;  // of entry 3
    } cases[] = {{"no Cpm3Stamps flag", HighUsers | Cpm3Labels, kStampEntry},
                 {"a file in the stamp position", HighUsers | Cpm3Stamps, 0x00},
                 {"a free entry in the stamp position", HighUsers | Cpm3Stamps, kFreeEntry},
                 {"a label in the stamp position", HighUsers | Cpm3Stamps, kLabelEntry}};
    for (const auto& c : cases) {
        stampEntry(3, 0x11);
        // Only the status byte changes; the 0x11 filler stays in the slots, so reading them by
        // mistake would give times and a mode other than 0.
        entry(3)[0] = c.status;
        drive.geometry.osFlags = c.flags;
        presetTimes();
        EXPECT_EQ(readCpm3Stamps(node, 0), 0) << c.what;
        EXPECT_EQ(node.atime, 0) << c.what;
        EXPECT_EQ(node.mtime, 0) << c.what;
        EXPECT_EQ(node.ctime, 0) << c.what;

        // The same state is then used for an update. directoryChanged is not reset between cases,
        // so it has to stay false through the whole loop.
        Bytes before = drive.directory;
        node.ctime = node.mtime = utc(1990, 1, 1);
        updateCpm3Stamps(node, 0);
        EXPECT_EQ(drive.directory, before) << c.what;
        EXPECT_FALSE(drive.directoryChanged) << c.what;
    }
}

TEST_F(NodeStampTest, UpdateWritesOnlyTheTwoStampsOfItsSlot) {
    stampEntry(7, 0x77);
    Bytes before = drive.directory;
    node.ctime = utc(1985, 12, 24, 23, 59, 30);  // day 2915 = 0x0B63
    // A decoy: with createStamps set the access time has no place in the slot, and the full
    // comparison at the end would show it if it were written.
    node.atime = utc(2000, 1, 1);
    node.mtime = utc(1980, 2, 29, 7, 8);  // day 790 = 0x0316
    updateCpm3Stamps(node, 5);
    EXPECT_TRUE(drive.directoryChanged);

    Bytes want = before;
    // Entry 5 has slot 1 of entry 7, at 1 + 10 * 1 = 11. Just eight bytes are replaced, so the
    // password mode after them has to keep its 0x77.
    std::uint8_t* s = want.data() + 7 * kEntrySize + 11;
    const std::uint8_t stamps[8] = {0x63, 0x0B, 0x23, 0x59, 0x16, 0x03, 0x07, 0x08};
    std::copy(stamps, stamps + 8, s);
    EXPECT_EQ(drive.directory, want);
}

TEST_F(NodeStampTest, UpdateWithoutCreateStampsWritesTheAccessTime) {
    stampEntry(3);
    drive.createStamps = false;
    // Here the creation time is the decoy. The first four bytes must be day 1 at 00:00 from atime,
    // not day 2915.
    node.ctime = utc(1985, 12, 24, 23, 59);
    node.atime = utc(1978, 1, 1, 0, 0);
    node.mtime = utc(1978, 1, 2, 12, 34);
    updateCpm3Stamps(node, 0);
    const std::uint8_t want[8] = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x12, 0x34};
    EXPECT_EQ(Bytes(entry(3) + 1, entry(3) + 9), Bytes(want, want + 8));
}

TEST_F(NodeStampTest, UpdateAndReadAgreeToTheMinute) {
    stampEntry(11);
    node.ctime = utc(2037, 12, 31, 23, 59, 59);
    node.mtime = utc(2000, 2, 29, 12, 0, 1);
    updateCpm3Stamps(node, 10);
    FileNode back;
    back.drive = &drive;
    readCpm3Stamps(back, 10);
    EXPECT_EQ(back.ctime, utc(2037, 12, 31, 23, 59));
    EXPECT_EQ(back.mtime, utc(2000, 2, 29, 12, 0));
}

// Index 3 would mean slot 3, at byte 1 + 30 = 31 of the entry. Writing eight bytes there would run
// into the next directory entry, so the position has to be refused.
TEST_F(NodeStampTest, UpdateForTheStampPositionItselfWritesNothing) {
    stampEntry(3, 0x44);
    Bytes before = drive.directory;
    node.ctime = node.mtime = utc(1990, 1, 1);
    updateCpm3Stamps(node, 3);
    EXPECT_EQ(drive.directory, before);
}

TEST_F(NodeStampTest, UpdateOnlyForRegularFiles) {
    stampEntry(3);
    Bytes before = drive.directory;
    node.mode = s_ifdir | 0777;
    node.ctime = node.mtime = utc(1990, 1, 1);
    updateCpm3Stamps(node, 0);
    EXPECT_EQ(drive.directory, before);
    EXPECT_FALSE(drive.directoryChanged);
}

// ---------------------------------------------------------------------------
// Stamps of a node: the DateStamper buffer

class DateStamperNodeTest : public NodeStampTest {
protected:
    void SetUp() override {
        // The base sets up the directory, clock and node first; this class only adds the
        // DateStamper state.
        NodeStampTest::SetUp();
        drive.dateStamperFound = true;
        // At 128 bytes a record this is 256 bytes, or 16 slots of 16 bytes: one for each of the 16
        // directory entries.
        drive.stampBuffer.assign(2 * kRecordSize, 0);
    }
    // A slot belongs to one directory entry by its plain index, without the grouping by four of
    // CP/M 3. It holds creation, access and modification at bytes 0, 5 and 10, which leaves byte
    // 15 outside the stamps.
    std::uint8_t* slot(int i) { return drive.stampBuffer.data() + 16 * i; }
};

TEST_F(DateStamperNodeTest, ReadsCreateAccessAndModify) {
    const std::uint8_t s[15] = {0x85, 0x12, 0x24, 0x23, 0x59, 0x99, 0x01, 0x02,
                                0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    std::copy(s, s + 15, slot(9));
    presetTimes();
    readDateStamperTimes(node, 9);
    EXPECT_EQ(node.ctime, utc(1985, 12, 24, 23, 59));
    EXPECT_EQ(node.atime, utc(1999, 1, 2, 3, 4));
    EXPECT_EQ(node.mtime, utc(2005, 6, 7, 8, 9));
}

TEST_F(DateStamperNodeTest, AnEmptySlotGivesUnknownTimes) {
    presetTimes();
    readDateStamperTimes(node, 4);
    EXPECT_EQ(node.ctime, 0);
    EXPECT_EQ(node.atime, 0);
    EXPECT_EQ(node.mtime, 0);
}

// This differs from readCpm3Stamps, which sets the times to 0 when the drive has no such stamps.
// Here times that were set earlier stay in place.
TEST_F(DateStamperNodeTest, WithoutTheFlagTheNodeKeepsItsTimes) {
    drive.dateStamperFound = false;
    slot(2)[0] = 0x85;
    presetTimes();
    readDateStamperTimes(node, 2);
    EXPECT_EQ(node.ctime, 12345);
    EXPECT_EQ(node.atime, 12345);
    EXPECT_EQ(node.mtime, 12345);
}

TEST_F(DateStamperNodeTest, UpdateWritesTheFifteenStampBytesOfTheSlot) {
    // The filler reaches byte 15 of slot 9 and the neighbouring slots, so the comparison with the
    // whole buffer shows any write beyond the fifteen bytes.
    std::fill(drive.stampBuffer.begin(), drive.stampBuffer.end(), 0xAB);
    Bytes before = drive.stampBuffer;
    node.ctime = utc(1985, 12, 24, 23, 59, 10);
    node.atime = 0;
    node.mtime = utc(2000, 1, 2, 3, 4);
    updateDateStamperTimes(node, 9);
    EXPECT_TRUE(drive.stampsChanged);
    Bytes want = before;
    const std::uint8_t s[15] = {0x85, 0x12, 0x24, 0x23, 0x59, 0, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 0x04};
    std::copy(s, s + 15, want.begin() + 16 * 9);
    EXPECT_EQ(drive.stampBuffer, want);
}

TEST_F(DateStamperNodeTest, UpdateOnlyForRegularFilesOnDateStamperDrives) {
    Bytes before = drive.stampBuffer;
    node.ctime = node.atime = node.mtime = utc(1990, 1, 1);
    node.mode = s_ifdir | 0777;
    updateDateStamperTimes(node, 1);
    EXPECT_EQ(drive.stampBuffer, before);
    EXPECT_FALSE(drive.stampsChanged);

    // The mode is regular again, so from here the missing DateStamper flag is the one thing that
    // stops the update.
    node.mode = s_ifreg | 0644;
    drive.dateStamperFound = false;
    updateDateStamperTimes(node, 1);
    EXPECT_EQ(drive.stampBuffer, before);
    EXPECT_FALSE(drive.stampsChanged);
}

// ---------------------------------------------------------------------------
// Both kinds on one mounted drive: lookup shows the DateStamper times.

TEST(BothStampKinds, LookupShowsTheDateStamperTimes) {
    test::BuilderGeometry bg;  // 128-byte sectors, 26 per track, 77 tracks, 1K blocks, 64 entries
    bg.linear = true;
    test::ImageBuilder image(bg);
    // The stamp file: entry 0, contents in the block right after the two directory blocks.
    image.setEntry(0, {0, "!!!TIME&", "DAT", 0, 0, 8, {2}, 0});
    image.setEntry(1, {0, "FOO", "COM", 0, 0, 1, {3}, 0});
    image.setEntry(2, {0, "BAR", "COM", 0, 0, 1, {4}, 0});
    std::array<std::uint8_t, 32> stamps{};
    stamps[0] = kStampEntry;
    // Each of these stamps is on 24 December 1985 (0x0B63 = 2915), a date absent from the
    // DateStamper slots, so the times a lookup returns show which kind they came from.
    const std::uint8_t cpm3[2][8] = {{0x63, 0x0B, 0x10, 0x00, 0x63, 0x0B, 0x11, 0x00},
                                     {0x63, 0x0B, 0x12, 0x00, 0x63, 0x0B, 0x13, 0x00}};
    // Entries 1 and 2 have slots 1 and 2 of entry 3, at bytes 11 and 21. Slot 0, for the stamp
    // file itself, stays zero.
    std::copy(cpm3[0], cpm3[0] + 8, stamps.begin() + 11);
    std::copy(cpm3[1], cpm3[1] + 8, stamps.begin() + 21);
    image.setRawEntry(3, stamps);

    // One block of 1024 bytes is eight records, which is the record count given in entry 0. At 16
    // bytes a slot it has room for 64 entries, the whole directory.
    Bytes contents(1024, 0);
    const std::uint8_t foo[15] = {0x99, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x69, 0x10, 0x11, 0x12, 0x13};
    std::copy(foo, foo + 15, contents.begin() + 16);  // slot of entry 1; BAR's slot stays empty
    // Sealing is done record by record and comes after the stamps are copied in, so that it covers
    // the final contents.
    for (int r = 0; r < 8; ++r) test::sealStampRecord(contents.data() + 128 * r);
    image.setBlock(2, contents);

    test::TempDir dir;
    image.writeTo(dir.file("ds.img"));
    auto geometry = parseDiskDefinition(
        "diskdef t\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  boottrk 2\n"
        "  os 3\n  trackorder linear\nend\n",
        "t");
    ASSERT_TRUE(geometry.ok()) << geometry.text();

    FakeClock clock(utc(2024, 1, 1), 0);
    Drive drive;
    drive.clock = &clock;
    FileNode root;
    ASSERT_TRUE(openDriveImage(drive, dir.file("ds.img"), AccessMode::ReadOnly).ok());
    Status mounted = mountWithGeometry(drive, root, *geometry, 0);
    ASSERT_TRUE(mounted.ok()) << mounted.text();
    // Both kinds have to be recognised for the test to mean anything; with just one of them
    // active, the times below would say nothing about which kind wins.
    ASSERT_TRUE(drive.hasDateStamper());
    ASSERT_TRUE(drive.hasCpm3Stamps());

    FileNode node;
    ASSERT_TRUE(lookupName(root, "00foo.com", node).ok());
    EXPECT_EQ(node.ctime, utc(1999, 1, 2, 3, 4));
    EXPECT_EQ(node.atime, utc(2005, 6, 7, 8, 9));
    EXPECT_EQ(node.mtime, utc(2069, 10, 11, 12, 13));
    // An empty DateStamper slot wins over the CP/M 3 stamps too.
    ASSERT_TRUE(lookupName(root, "00bar.com", node).ok());
    // The node still held FOO's times from the lookup before, and BAR has CP/M 3 stamps of 12:00
    // and 13:00. Zeros show that neither was kept or used as a fallback.
    EXPECT_EQ(node.ctime, 0);
    EXPECT_EQ(node.atime, 0);
    EXPECT_EQ(node.mtime, 0);
    EXPECT_TRUE(discardDrive(drive).ok());
}

}  // namespace
}  // namespace brindle
