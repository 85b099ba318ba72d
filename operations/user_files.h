// File operations on names as the listing gives them: two user digits, then the name
// ("03pip.com"), so that a file of any user area can be got, put, deleted or read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations.h"

namespace brindle {

// "pip.com" in user area 3 becomes "03pip.com".
std::string userPrefixedName(int user, const std::string& name);

// The file LISTED ("03pip.com") copied to hostPath.
Status getUserFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                   const std::string& listed, const std::string& hostPath);

// hostPath copied in as LISTED ("03pip.com").
Status putUserFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                   const std::string& hostPath, const std::string& listed);

Status deleteUserFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                      const std::string& listed);

// The whole contents of the file LISTED, as a viewer shows it.
Result<std::vector<std::uint8_t>> readUserFile(const ImageOperations& ops, const std::string& image,
                                               const std::string& format, const std::string& listed);

}  // namespace brindle
