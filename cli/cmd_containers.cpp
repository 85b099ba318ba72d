// brindle containers: the LibDsk drivers, with whether Brindle writes each.
#include <cstdio>

#include "command.h"
#include "device.h"

namespace brindle::cli {

namespace {

int listContainers(const Context& c) {
    if (!c.args.positional.empty()) return usage();
    std::string out;
    for (const ContainerDriver& driver : containerDrivers()) {
        std::string name = driver.name;
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        out += name + (driver.writable ? "read, write  " : "read         ") + driver.description + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kSuccess;
}

const RegisterCommand reg{Command{"containers", {}, false, listContainers, "brindle containers", 100}};

}  // namespace

}  // namespace brindle::cli
