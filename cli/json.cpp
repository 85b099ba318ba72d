/*
 * Builds the strings, times and name-value pairs of the --json output. The two write functions
 * fill a buffer the caller has sized and return its new end; the string versions wrap them, and
 * jsonField joins a name to a finished value.
 */
#include "json.h"

#include <ctime>

namespace brindle::cli {

std::string jsonString(std::string_view text) {
    std::string out(text.size() * 6 + 2, '\0');
    out.resize(std::size_t(writeJsonString(out.data(), text) - out.data()));
    return out;
}

char* writeJsonString(char* out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    *out++ = '"';
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = c;
        } else if (u < 0x20 || u >= 0x7F) {
            for (char e : {'\\', 'u', '0', '0'}) *out++ = e;
            *out++ = hex[u >> 4];
            *out++ = hex[u & 15];
        } else {
            *out++ = c;
        }
    }
    *out++ = '"';
    return out;
}

std::string jsonTime(HostTime time) {
    char text[kJsonTimeRoom];
    return std::string(text, writeJsonTime(text, time));
}

char* writeJsonTime(char* out, HostTime time) {
    if (time == 0) {
        for (char c : {'n', 'u', 'l', 'l'}) *out++ = c;
        return out;
    }
    std::time_t t = std::time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return out + std::strftime(out, kJsonTimeRoom, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
}

// The value goes in as it stands, so text must have been through jsonString first.
std::string jsonField(std::string_view name, const std::string& value) { return jsonString(name) + ":" + value; }

std::string jsonField(std::string_view name, std::int64_t value) { return jsonField(name, std::to_string(value)); }

}  // namespace brindle::cli
