#include "json.h"

#include <ctime>

namespace brindle::cli {

std::string jsonString(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonTime(HostTime time) {
    if (time == 0) return "null";
    std::time_t t = std::time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return text;
}

std::string jsonField(std::string_view name, const std::string& value) { return jsonString(name) + ":" + value; }

std::string jsonField(std::string_view name, std::int64_t value) { return jsonField(name, std::to_string(value)); }

}  // namespace brindle::cli
