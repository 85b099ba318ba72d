// brindle containers: the LibDsk drivers, with whether Brindle writes each.
#include <cstdio>

#include "command.h"
#include "operations/operations.h"

namespace brindle::cli {

namespace {

// Builds one line a driver, name, access and description, and writes them in one go. The order is
// that of containerDrivers().
int listContainers(const Context& c) {
    if (!c.args.positional.empty()) return c.usageError("containers takes no arguments");
    std::string out;
    for (const ContainerDriver& driver : containerDrivers()) {
        std::string name = driver.name;
        // resize would cut a name longer than 10, so the larger of the two lengths is taken: "raw"
        // gains seven spaces, a longer name stays whole. The template argument is spelled out
        // because std::max needs both operands of one type and 10 is an int.
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        // Both access texts have the same length, which keeps the descriptions in one column.
        out += name + (driver.writable ? "read, write  " : "read         ") + driver.description + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kSuccess;
}

const RegisterCommand reg{Command{.name = "containers",
                                  .options = {},
                                  .needsImage = false,
                                  .run = listContainers,
                                  .usageLine = "brindle containers",
                                  .order = 100,
                                  .help = "List the container types LibDsk knows, with whether Brindle writes each.\n"
                                          "A container with a signature opens without -T; the others (ydsk, raw,\n"
                                          "rawoo, rawob, logical, myz80, simh) need -T TYPE on every command.\n"
                                          "\n"
                                          "Example: brindle containers\n"}};

}  // namespace

}  // namespace brindle::cli
