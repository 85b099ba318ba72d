// libfuse3, loaded when brindle mount first needs it (fuse_loader.cpp).
#pragma once

#include "operations/shared_library.h"

namespace brindle::cli {

const SharedLibrary& fuseLibrary();

}  // namespace brindle::cli
