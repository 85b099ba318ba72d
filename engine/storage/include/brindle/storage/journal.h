// The rollback journal of a raw image file: before a sector that holds something is written
// over in place, its old bytes go to a journal file beside the image, and the journal reaches
// the disk before the image is written. Once the whole change is on the disk the journal is
// removed. A journal found beside an image is the trace of a change that did not finish: its
// bytes are put back before anything else reads the image, so the image is as it was before.
//
// The file: a 32-byte header ("BRINDLE JOURNAL\n", the image's length before the change, the
// header's check sum), then records of (position 8 bytes, length 4, check sum 4, old bytes),
// all little-endian. A record whose sum does not match ends the journal: it was being written
// when the program stopped, so the image was not yet written where it points.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "brindle/base/result.h"
#include "brindle/storage/device.h"

namespace brindle {

class RollbackJournal {
public:
    // The journal's name for an image: "IMAGE.brindle-journal" in the image's folder (that
    // of the file a link points at).
    static std::string pathFor(const std::string& image);
    static bool present(const std::string& image);
    // Puts back what the journal beside the image holds into the image open for writing at
    // imageFd, syncs it, removes the journal and syncs the folder. A journal without a whole
    // header holds nothing to put back and is removed. The journal's own calls go straight to
    // the host: the device's calls are the image's alone.
    static Status rollBack(const std::string& image, int imageFd);

    explicit RollbackJournal(std::string image) : image_(std::move(image)) {}
    ~RollbackJournal();
    RollbackJournal(const RollbackJournal&) = delete;
    RollbackJournal& operator=(const RollbackJournal&) = delete;

    // Keeps the bytes at [position, position + length) of the image (open at imageFd, of
    // imageLength bytes before the change began) unless they are kept already. Bytes past the
    // image's old end are not kept: rolling back cuts the image to its old length.
    Status keep(int imageFd, std::int64_t imageLength, std::int64_t position, std::int64_t length);
    // What was kept is on the disk (the journal and its name in the folder); done before the
    // image is written where something was kept.
    Status harden();
    // The image holds the whole change, synced by the caller: the journal goes.
    Status finish();
    // Whether a journal file was begun and not yet finished.
    bool active() const { return fd_ >= 0; }

private:
    Status begin(std::int64_t imageLength);
    Status append(const std::uint8_t* bytes, std::size_t length);

    std::string image_;
    int fd_ = -1;
    std::int64_t end_ = 0;         // bytes the journal file holds
    bool hard_ = true;             // everything appended is on the disk
    bool named_ = false;           // the folder entry of the journal is on the disk
    std::set<std::int64_t> kept_;  // the starts of the ranges kept (one sector or slot each)
};

}  // namespace brindle
