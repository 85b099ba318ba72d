/*
 * Makes new container files through a device whose real backend is picked late. The first
 * setLayout shows whether the layout suits the built-in writer, which starts from an in-memory
 * model of a fully formatted disk, or has to go to LibDsk. From then on one inner device takes
 * every call, so setLayout has to succeed before sectors are read, written or formatted. The model
 * builder turns a layout into cylinders, heads and numbered sectors, and refuses what the file
 * kind cannot hold.
 */
#include "new_container.h"

#include <cerrno>

#include "brindle/base/messages.h"
#include "brindle/base/system_text.h"
#include "libdsk_device.h"

namespace brindle {

namespace {

constexpr std::uint8_t kFiller = 0xE5;

// The kinds Brindle writes new containers of itself.
bool ownWriter(const std::string& driver, const DeviceLayout& layout) {
    // A layout that names a LibDsk format goes to LibDsk even when the driver is "edsk".
    return driver == "edsk" && layout.libdskFormat.empty();
}

// Until its layout is known, a new container is neither ours nor LibDsk's: setLayout
// makes it one or the other, and every call goes on to that one.
class NewContainerDevice final : public SectorDevice {
public:
    NewContainerDevice(std::string path, DeviceIo& io, std::string driver)
        : path_(std::move(path)), io_(io), driver_(std::move(driver)) {}
    ~NewContainerDevice() override = default;

    Status setLayout(const DeviceLayout& layout) override {
        // The backend is chosen once: a later layout goes to the same inner device, even if it
        // would have picked the other. When the choice fails, inner_ stays null and the next call
        // chooses again.
        if (inner_ == nullptr) {
            if (Status s = choose(layout); !s) return s;
        }
        return inner_->setLayout(layout);
    }
    const DeviceLayout& layout() const override { return inner_ ? inner_->layout() : none_; }
    bool holds(int track, int sector) const override { return inner_ && inner_->holds(track, sector); }
    int imageTrack(int logicalTrack) const override { return logicalTrack; }
    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override {
        if (!inner_) return notLaidOut();
        return inner_->readSectors(track, sector, count, buffer);
    }
    Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override {
        if (!inner_) return notLaidOut();
        return inner_->writeSectors(track, sector, count, data);
    }
    Status formatTracks(int imageTracks) override {
        if (!inner_) return notLaidOut();
        return inner_->formatTracks(imageTracks);
    }
    Status writeHeldTrack(int track, const HeldTrack& held) override {
        if (!inner_) return notLaidOut();
        return inner_->writeHeldTrack(track, held);
    }
    Result<std::optional<HeldTrack>> heldTrack(int track) override {
        // Before a layout this is a success with no track, whereas reads and writes fail.
        if (!inner_) return std::optional<HeldTrack>();
        return inner_->heldTrack(track);
    }
    Status sync() override { return inner_ ? inner_->sync() : Status::success(); }
    // With no layout there is no inner device and nothing to write, so closing succeeds.
    Status close() override { return inner_ ? inner_->close() : Status::success(); }

private:
    static Status notLaidOut() { return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry); }

    Status choose(const DeviceLayout& layout) {
        if (ownWriter(driver_, layout)) {
            // The model is built before the device, so a layout that does not fit is refused with
            // its reason and inner_ stays null.
            auto model = newContainerModel(driver_, layout);
            if (!model) return model.status();
            inner_ = std::make_unique<ContainerFileDevice>(path_, AccessMode::Create, io_, std::move(*model));
            return Status::success();
        }
        auto opened = LibDskDevice::open(path_, AccessMode::Create, io_, driver_);
        if (!opened) return opened.status();
        inner_ = std::move(*opened);
        return Status::success();
    }

    std::string path_;
    // Held by reference and handed to the inner device: it must outlive both.
    DeviceIo& io_;
    std::string driver_;
    std::unique_ptr<SectorDevice> inner_;
    DeviceLayout none_;
};

std::string describeTracks(int tracks, int heads) {
    return std::to_string(tracks) + " tracks on " + std::to_string(heads) + " sides";
}

}  // namespace

Result<ContainerImage> newContainerModel(const std::string& driver, const DeviceLayout& layout) {
    if (layout.tracks <= 0 || layout.sectrk <= 0 || layout.secLength < 128)
        return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    // A track that is a whole cylinder is two tracks of the container, each of half its
    // sectors.
    const bool cylinder = layout.sideOrder == SideOrder::Cylinder;
    const int sides = cylinder ? 2 : 1;
    // 40 whole-cylinder tracks of 18 sectors become 80 container tracks of 9.
    const int held = layout.tracks * sides, perTrack = layout.sectrk / sides;
    // The Extended DSK header has room for the lengths of 204 tracks, 29 sector headers
    // and 65024 bytes to a track.
    if (held > 204 || perTrack > 29 || perTrack * layout.secLength > 0xFF00 - 0x100)
        return Status::failure("a " + driver + " file holds at most 204 tracks of 29 sectors and 65024 bytes");
    // Without a head count, an even number of tracks above 85 is taken as two-sided: 160 tracks
    // give 2 heads, 80 give 1.
    const int heads = cylinder                                       ? 2
                      : layout.heads > 0                             ? layout.heads
                      : layout.tracks > 85 && layout.tracks % 2 == 0 ? 2
                                                                     : 1;
    // Every cylinder needs all its sides: 81 tracks on 2 heads are refused.
    if (heads > 2 || held % heads != 0)
        return Status::failure("a container holds one or two sides of whole cylinders, not " +
                               describeTracks(layout.tracks, heads));
    ContainerImage image;
    image.kind = driver;
    const int cylinders = held / heads;
    // Single density for 128-byte sectors, as 8-inch discs were recorded; high density
    // for tracks of more than 6400 bytes.
    const bool fm = layout.secLength == 128;
    // 9 sectors of 512 bytes make 4608 and get 250; 18 make 9216 and get 500.
    const int rate = perTrack * layout.secLength > 6400 ? 500 : 250;
    image.store.reserve(std::size_t(layout.tracks) * std::size_t(layout.sectrk) * std::size_t(layout.secLength));
    // Tracks are stored cylinder by cylinder with the sides in turn: with 2 heads, cylinder 3 head
    // 1 is entry 7.
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            ContainerTrack track;
            track.cylinder = c;
            track.head = h;
            track.fm = fm;
            track.rate = rate;
            for (int k = 0; k < perTrack; ++k) {
                ContainerSector s;
                s.cylinder = c;
                s.head = h;
                // IDs start again at secbase on each side, also when one logical track spans both.
                s.id = layout.secbase + k;
                s.length = layout.secLength;
                // A fresh sector is described by its fill byte alone; nothing is put in the store
                // here.
                s.data = ContainerSector::Data::Fill;
                s.fill = kFiller;
                track.sectors.push_back(s);
            }
            image.tracks.push_back(std::move(track));
        }
    // Runs once all tracks are in place; its failure is the caller's.
    if (Status s = image.index(); !s) return s;
    return image;
}

std::unique_ptr<SectorDevice> newContainer(const std::string& path, DeviceIo& io, const std::string& driver) {
    return std::make_unique<NewContainerDevice>(path, io, driver);
}

}  // namespace brindle
