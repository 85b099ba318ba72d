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
