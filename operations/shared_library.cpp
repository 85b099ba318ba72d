/*
 * Opens a library at run time and looks up its functions. The constructor either sets handle_ or
 * leaves it null with the reason in failure_, and symbol() relies on that null.
 */
#include "shared_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace brindle {

namespace {

bool withheldForTest(std::string_view soname) {
    const char* list = std::getenv(kAbsentLibrariesVariable);
    if (list == nullptr) return false;
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // Compares whole list items, so part of a soname does not match; on the last item colon is
        // npos and substr takes the rest.
        if (rest.substr(0, colon) == soname) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname, const char* shown) {
    const std::string missing = std::string(shown) + " could not be loaded: ";
    if (withheldForTest(soname)) {
        failure_ = missing + soname + ": withheld by " + kAbsentLibrariesVariable;
        return;
    }
    // RTLD_NOW makes unresolved functions fail here, not at a later call.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        failure_ = missing + (why != nullptr ? why : soname);
    }
}

void* SharedLibrary::symbol(const char* name, const char* version) const {
    if (handle_ == nullptr) return nullptr;
    return version != nullptr ? dlvsym(handle_, name, version) : dlsym(handle_, name);
}

}  // namespace brindle
