// Where the raw image keeps each logical track under the side orders: the image holds
// the cylinders in order, each cylinder's sides in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "brindle/storage/device.h"
#include "image_builder.h"

namespace brindle {
namespace {

constexpr int kSeclen = 128;
constexpr int kSectrk = 2;

struct SideCase {
    const char* what;
    int heads;
    SideOrder order;
    TrackOrder trackOrder;
    std::vector<int> imageTracks;  // the image track of each logical track
};

std::ostream& operator<<(std::ostream& os, const SideCase& c) { return os << c.what; }

class SideOrderTest : public ::testing::TestWithParam<SideCase> {};

TEST_P(SideOrderTest, PlacesEachLogicalTrack) {
    const SideCase& c = GetParam();
    const int tracks = int(c.imageTracks.size());
    test::TempDir dir;
    // Every byte of image track k is k.
    std::vector<std::uint8_t> image;
    for (int t = 0; t < tracks; ++t) image.insert(image.end(), std::size_t(kSectrk * kSeclen), std::uint8_t(t));
    const std::string path = dir.file("image.img");
    test::writeFileBytes(path, image);

    auto dev = openImageFile(path, AccessMode::ReadWrite);
    ASSERT_TRUE(dev.ok()) << dev.text();
    DeviceLayout layout{.secLength = kSeclen, .sectrk = kSectrk, .tracks = tracks, .trackOrder = c.trackOrder};
    layout.heads = c.heads;
    layout.sideOrder = c.order;
    ASSERT_TRUE((*dev)->setLayout(layout).ok());
    for (int t = 0; t < tracks; ++t) {
        EXPECT_EQ((*dev)->imageTrack(t), c.imageTracks[std::size_t(t)]) << "logical track " << t;
        // A run over both sectors of the track and into the next reads each from its place.
        std::vector<std::uint8_t> buffer(std::size_t(kSeclen * 3));
        if (t + 1 < tracks) {
            ASSERT_TRUE((*dev)->readSectors(t, 0, 3, buffer).ok());
            EXPECT_EQ(buffer[0], c.imageTracks[std::size_t(t)]);
            EXPECT_EQ(buffer[kSeclen * 2 - 1], c.imageTracks[std::size_t(t)]);
            EXPECT_EQ(buffer[kSeclen * 2], c.imageTracks[std::size_t(t + 1)]);
        }
    }
    // Past the last side nothing is there.
    std::vector<std::uint8_t> one(kSeclen);
    EXPECT_FALSE((*dev)->readSectors(tracks, 0, 1, one).ok());

    // A write lands where a read finds it, and nowhere else.
    std::vector<std::uint8_t> data(kSeclen, 0xA5);
    ASSERT_TRUE((*dev)->writeSectors(tracks - 1, 1, 1, data).ok());
    ASSERT_TRUE((*dev)->close().ok());
    std::vector<std::uint8_t> after = test::readFileBytes(path);
    const std::size_t at = std::size_t(c.imageTracks.back() * kSectrk + 1) * kSeclen;
    for (std::size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], i >= at && i < at + kSeclen ? 0xA5 : image[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideOrderTest,
    ::testing::Values(
        SideCase{"alternate", 2, SideOrder::Alternate, TrackOrder::Linear, {0, 1, 2, 3, 4, 5, 6, 7}},
        SideCase{"outout", 2, SideOrder::OutOut, TrackOrder::Linear, {0, 2, 4, 6, 1, 3, 5, 7}},
        SideCase{"outback", 2, SideOrder::OutBack, TrackOrder::Linear, {0, 2, 4, 6, 7, 5, 3, 1}},
        SideCase{"outout wins over the track order",
                 2,
                 SideOrder::OutOut,
                 TrackOrder::Interleave80,
                 {0, 2, 4, 6, 1, 3, 5, 7}},
        SideCase{"outback over three sides", 3, SideOrder::OutBack, TrackOrder::Linear, {0, 3, 4, 1, 2, 5}},
        SideCase{"outout over three sides", 3, SideOrder::OutOut, TrackOrder::Linear, {0, 3, 1, 4, 2, 5}}));

}  // namespace
}  // namespace brindle
