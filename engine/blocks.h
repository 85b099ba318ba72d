// Block access and allocation: block numbers to runs of sectors through the boot area
// and the skew table, and the bit map of used blocks.
#pragma once

#include <cstdint>

#include "mount.h"
#include "result.h"

namespace brindle {

std::int64_t bootSectors(const cpmSuperBlock& drive);

// Sectors first..last (inclusive; last < 0: to the end of the block) of a block, at their
// places in a buffer that has the layout of the whole block.
Status readDataBlock(cpmSuperBlock& drive, int block, std::uint8_t* buffer, int first, int last);
Status writeDataBlock(cpmSuperBlock& drive, int block, const std::uint8_t* buffer, int first, int last);

// Whole blocks first .. first+count-1 into (or from) a buffer holding them one after another.
Status readDataBlocks(cpmSuperBlock& drive, int first, int count, std::uint8_t* buffer);
Status writeDataBlocks(cpmSuperBlock& drive, int first, int count, const std::uint8_t* buffer);

void allocVectorInit(cpmSuperBlock& drive);
// The lowest free block, now taken; or "device full".
Result<int> takeFreeBlock(cpmSuperBlock& drive);
bool blockInUse(const cpmSuperBlock& drive, int block);

}  // namespace brindle
