#include "bootfiles.h"

#include <filesystem>

#include "brindle/cpmfs.h"

namespace brindle {

Status checkBootFiles(const ImageOperations& ops, const std::string& format,
                      const std::vector<std::string>& bootFiles) {
    if (bootFiles.empty()) return Status::success();
    for (const std::string& file : bootFiles) {
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) return Status::failure(file + " is a folder");
    }
    // The built-in Amstrad format takes its geometry from the image; the rest is checked
    // where mkfs places the files.
    auto geometry = readDiskDefinition(ops.paths.inOrder(), format);
    if (!geometry) return Status::success();
    const std::int64_t secLength = geometry->secLength > 0 ? geometry->secLength : 0;
    const std::int64_t room = geometry->bootSectors() * secLength;
    if (room <= 0) return Status::failure(format + " has no boot tracks");
    // Each file starts on a sector of its own, as mkfs lays them out.
    std::int64_t used = 0;
    for (const std::string& file : bootFiles) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (ec) continue;  // mkfs reports the file it cannot open
        std::int64_t left = room - used;
        if (std::int64_t(size) > left)
            return Status::failure(file + " does not fit the boot tracks: " + std::to_string(size) +
                                   " bytes, room for " + std::to_string(left < 0 ? 0 : left));
        used += (std::int64_t(size) + secLength - 1) / secLength * secLength;
    }
    return Status::success();
}

}  // namespace brindle
