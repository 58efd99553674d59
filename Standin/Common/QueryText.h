// The query of a request target as the stand-ins read it: "a=1&b=%20x" into its
// values, percent-decoded, "+" read as a blank (header only).
#pragma once

#include <map>
#include <string>

namespace standin {

inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" as its byte and "+" as a blank; a "%" without two hex digits stays as it is.
inline std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 && hexDigitValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2])));
            i += 2;
        } else if (s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The values of a query (what follows "?"), decoded; a key without "=" has an empty
// value, and of a key given twice the last value counts.
inline std::map<std::string, std::string> queryValues(const std::string& query) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t amp = query.find('&', at);
        if (amp == std::string::npos) {
            amp = query.size();
        }
        const std::string pair = query.substr(at, amp - at);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            out[percentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
        }
        at = amp + 1;
    }
    return out;
}

}  // namespace standin
