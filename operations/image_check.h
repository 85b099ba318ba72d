// Checking an image, repairing it with its directory area saved first, putting a saved
// directory area back, and the erased files of an image: listing them with whether they
// can come back whole, and bringing one back.
#pragma once

#include <string>
#include <vector>

#include "brindle/base/clock.h"
#include "brindle/integrity/repair.h"  // the engine's checker comes with it
#include "brindle/integrity/undelete.h"
#include "operations.h"

namespace brindle {

// Every finding of the checker; the image is opened for reading only.
Result<std::vector<Finding>> checkImageFile(const ImageOperations& ops, const std::string& image,
                                            const std::string& format);

struct RepairRequest {
    bool dryRun = false;        // say what would change; the image is opened for reading only
    bool eraseUnknown = false;  // erase entries of an unknown status byte too
};

struct RepairOutcome {
    RepairReport report;
    std::string backupPath;  // empty: nothing changed (or a dry run), so no backup was made
};

// Repairs the image. Before the first change, the directory area (and the DateStamper
// stamps) go to a new file beside the image, named by directoryBackupName; an image that
// checks clean is left untouched and gets no backup.
Result<RepairOutcome> repairImageFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                                      const RepairRequest& request);

// IMAGE.dir-backup-YYYYMMDD-HHMMSS, in the clock's local time now.
std::string directoryBackupName(const std::string& image, const Clock& clock);

// Puts the directory area saved in a backup file back onto the image.
Status restoreDirectoryBackup(const ImageOperations& ops, const std::string& image, const std::string& format,
                              const std::string& backupPath);

Result<std::vector<DeletedFile>> listDeletedFiles(const ImageOperations& ops, const std::string& image,
                                                  const std::string& format);

Result<UndeleteReport> undeleteImageFile(const ImageOperations& ops, const std::string& image,
                                         const std::string& format, const std::string& name,
                                         const UndeleteOptions& options);

}  // namespace brindle
