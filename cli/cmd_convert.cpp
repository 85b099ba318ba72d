// brindle convert: an image copied into a new container of another type, then checked.
#include "command.h"
#include "convert.h"

namespace brindle::cli {

namespace {

int convert(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 2 || !c.args.has("--to")) return usage();
    return report(convertImage(c.ops, p[0], c.args.value("-f"), p[1], c.args.value("--to")));
}

const RegisterCommand reg{Command{"convert", {{{"--to"}, true}}, true, convert,
                                  "brindle convert [-d FILE] [-T TYPE] -f FORMAT IN OUT --to TYPE", 101}};

}  // namespace

}  // namespace brindle::cli
