// Block access and allocation: block numbers to runs of sectors through the boot area
// and the skew table, and the bit map of used blocks.
#pragma once

#include <cstdint>
#include <span>

#include "brindle/base/result.h"
#include "brindle/fs/mount.h"

namespace brindle {

std::int64_t bootSectors(const Drive& drive);

// Sectors first..last (inclusive; last < 0: to the end of the block) of a block, at their
// places in a buffer that has the layout of the whole block (blksiz bytes).
Status readDataBlock(Drive& drive, int block, std::span<std::uint8_t> buffer, int first, int last);
Status writeDataBlock(Drive& drive, int block, std::span<const std::uint8_t> data, int first, int last);

// Whole blocks first .. first+count-1 into (or from) a buffer holding them one after another.
Status readDataBlocks(Drive& drive, int first, int count, std::span<std::uint8_t> buffer);
Status writeDataBlocks(Drive& drive, int first, int count, std::span<const std::uint8_t> data);

// Sectors first..last of a block are about to be written over: the device keeps their old
// bytes if it keeps any (see SectorDevice::keepSectors).
Status keepDataBlock(Drive& drive, int block, int first, int last);

void allocVectorInit(Drive& drive);
// The lowest free block, now taken; or "device full".
Result<int> takeFreeBlock(Drive& drive);
bool blockInUse(const Drive& drive, int block);
// The blocks in use now are those the image's own directory gives (after mounting or a
// write-back).
void noteCommitted(Drive& drive);
// A block that no file of the directory on the disk owns: what it holds need not be kept
// to undo a change.
bool freshBlock(const Drive& drive, int block);

}  // namespace brindle
