// brindle convert: an image copied into a new container of another type, then checked.
#include "command.h"
#include "operations/convert.h"

namespace brindle::cli {

namespace {

// Only checks the command line and maps it to convertImage; the Status of that call goes straight
// to c.report, whose result is the exit status.
int convert(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    // With no argument or one, the missing OUT is named; with three or more, the message says what
    // the command takes.
    if (p.size() != 2) return c.usageError(p.size() < 2 ? "OUT is missing: the new image" : "convert takes IN and OUT");
    // The type is never taken from the ending of OUT, so --to must be given although it is written
    // as an option.
    if (!c.args.has("--to")) return c.usageError("--to TYPE is missing: `brindle containers` lists the types");
    // Without --sync the command asks for no durability and leaves the write-out to the system.
    Durability durability = c.args.has("--sync") ? Durability::Durable : Durability::LeftToSystem;
    return c.report(convertImage(c.ops, p[0], c.args.value("-f"), p[1], c.args.value("--to"), durability));
}

// -f and -T appear in the usage line but not in this list, which holds only the options of convert
// itself; -f is still read through c.args above.
const RegisterCommand reg{
    Command{.name = "convert",
            .options = {{{"--to"}, true}, {{"--sync"}, false}},
            .needsImage = true,
            .run = convert,
            .usageLine = "brindle convert [-d FILE] [-T TYPE] [-f FORMAT] [--sync] IN OUT --to TYPE",
            .order = 101,
            .help = "Copy every sector of IN (a container or a raw image; -T forces its type)\n"
                    "into a new OUT of container type TYPE (raw for a raw image), then check\n"
                    "that OUT lists the same files with the same bytes. An existing OUT is\n"
                    "refused; a failed conversion leaves no OUT.\n"
                    "\n"
                    "  --to TYPE   the container type of OUT (brindle containers lists them)\n"
                    "  --sync      make OUT durable before the command ends (without it, OUT\n"
                    "              reaches the disk when the system writes it out, as cp\n"
                    "              leaves a file; IN is never changed)\n"
                    "\n"
                    "Example: brindle convert -f cpcdata game.dsk game.imd --to imd\n"}};

}  // namespace

}  // namespace brindle::cli
