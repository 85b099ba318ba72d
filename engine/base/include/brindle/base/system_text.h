// The host's own words for an error number ("No such file or directory").
#pragma once

#include <string>

namespace brindle {

std::string systemText(int error);

}  // namespace brindle
