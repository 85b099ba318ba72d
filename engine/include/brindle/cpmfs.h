// The engine above its layers, and the fs layer's contract: a mounted drive keeps the
// directory, the allocation map and the stamps in memory and changes only them until it is
// unmounted with write-back, when the directory reaches the device whole; file data blocks
// go to blocks no file holds; every name, pattern and listing follows CP/M's rules;
// nothing is asked of the host but through the device and the injected clock. The fs
// layer uses base, defs and storage.
//
// The CP/M file-system engine: the one header its users include. Mounting and unmounting,
// lookup and listing, file I/O, directory changes, statistics, the checker, repair and
// undelete; how blocks reach the device, the DateStamper write-back and the raw file's
// layout stay inside.
#pragma once

#include "brindle/base/clock.h"
#include "brindle/base/diagnostics.h"
#include "brindle/base/messages.h"
#include "brindle/base/result.h"
#include "brindle/defs/diskdefs.h"
#include "brindle/fs/dirops.h"
#include "brindle/fs/fileio.h"
#include "brindle/fs/lookup.h"
#include "brindle/fs/mount.h"
#include "brindle/fs/names.h"
#include "brindle/fs/passwords.h"
#include "brindle/fs/put_undo.h"
#include "brindle/integrity/check.h"
#include "brindle/integrity/detect.h"
#include "brindle/integrity/repair.h"
#include "brindle/integrity/undelete.h"
#include "brindle/storage/device.h"
