#include "files.h"

#include <iostream>

namespace brindle::cli {

std::optional<int> defaultUser(const Arguments& args) {
    if (!args.has("-u")) return 0;
    const std::string value = args.value("-u");
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) return {};
    int user = std::stoi(value);
    if (user > 31) return {};
    return user;
}

bool isUserOnly(const std::string& arg) {
    return (arg.size() == 2 || arg.size() == 3) && arg.back() == ':' &&
           arg.find_first_not_of("0123456789") == arg.size() - 1;
}

std::optional<std::vector<CpmName>> parseNames(const std::vector<std::string>& given, int user) {
    std::vector<CpmName> names;
    for (const std::string& g : given) {
        auto name = parseCpmName(g, user);
        if (!name) {
            report(name.status());
            return {};
        }
        names.push_back(*name);
    }
    return names;
}

void sayStoredName(const std::string& given) {
    std::string name = given;
    if (auto parsed = parseCpmName(given, 0)) name = parsed->name;
    std::optional<std::string> stored = storedName(name);
    if (stored && storedDiffers(name, *stored)) std::cerr << printableName(name) << " stored as " << *stored << "\n";
}

int reportProblems(const std::vector<FileProblem>& problems) {
    for (const FileProblem& p : problems) std::cerr << printableName(p.name) << ": " << p.status.text() << "\n";
    return problems.empty() ? kSuccess : kFailure;
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace brindle::cli
