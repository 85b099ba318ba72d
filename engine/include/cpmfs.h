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

#include "check.h"
#include "clock.h"
#include "detect.h"
#include "device.h"
#include "diagnostics.h"
#include "dirops.h"
#include "diskdefs.h"
#include "fileio.h"
#include "lookup.h"
#include "messages.h"
#include "mount.h"
#include "names.h"
#include "repair.h"
#include "result.h"
#include "undelete.h"
