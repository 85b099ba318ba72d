// Copying an image from one container (or raw file) to another, sector by sector, and
// checking that the copy lists the same files with the same bytes.
#pragma once

#include <string>

#include "operations.h"

namespace brindle {

// Every sector of `in` (opened by ops' opener, in `format`) copied into a new image
// `out` of container type `toType` ("raw" for a raw file). The copy must list the same
// names and hold the same bytes in every file; when it does not, or anything fails, `out`
// is removed. An existing `out` is refused.
//
// `Durable` makes `out` reach the disk before success; `LeftToSystem` leaves that to the
// system, as cp does: `in` is never changed, so a copy lost in a crash can be made again.
enum class Durability { Durable, LeftToSystem };
Status convertImage(const ImageOperations& ops, const std::string& in, const std::string& format,
                    const std::string& out, const std::string& toType, Durability durability = Durability::Durable);

}  // namespace brindle
