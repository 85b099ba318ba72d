// The CP/M file-system engine: the one header its users include.
#pragma once

#include "blocks.h"
#include "check.h"
#include "clock.h"
#include "device.h"
#include "diagnostics.h"
#include "dirops.h"
#include "diskdefs.h"
#include "fileio.h"
#include "lookup.h"
#include "messages.h"
#include "mount.h"
#include "names.h"
#include "ondisk.h"
#include "result.h"
#include "stamps.h"
