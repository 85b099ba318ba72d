// The first six commands, whose usage lines are fixed: each one's run function and the
// options it takes beyond its first form, for the table in commands.cpp.
#pragma once

#include "command.h"

namespace brindle::cli {

int listFiles(const Context& c);
int getFiles(const Context& c);
int putFiles(const Context& c);
int removeFiles(const Context& c);
int makeFileSystem(const Context& c);

std::vector<KnownOption> listOptions();
std::vector<KnownOption> getOptions();
std::vector<KnownOption> putOptions();
std::vector<KnownOption> removeOptions();
std::vector<KnownOption> mkfsOptions();

extern const char* const kListHelp;
extern const char* const kGetHelp;
extern const char* const kPutHelp;
extern const char* const kRemoveHelp;
extern const char* const kMkfsHelp;
extern const char* const kFormatsHelp;

}  // namespace brindle::cli
