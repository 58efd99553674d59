// A small scanner for the flat XML texts the stand-ins read: finds the first
// element of a given name and reads its attributes or its text. It does not
// validate the document; a stand-in only needs to recognise what a client
// sent. Also the escaping of the texts a stand-in writes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace standin {

using XmlAttributes = std::map<std::string, std::string>;

// Attributes of the first element named `name` at or after `from`, or nothing
// when there is none or its start tag is cut short. `*end` (if given) receives
// the offset just past the start tag.
inline std::optional<XmlAttributes> findElement(std::string_view text, std::string_view name,
                                                std::size_t from = 0, std::size_t* end = nullptr) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t pos = from;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        std::size_t after = pos + 1 + name.size();
        if (text.substr(pos + 1, name.size()) != name || after >= text.size() ||
            !(isSpace(text[after]) || text[after] == '>' || text[after] == '/')) {
            ++pos;
            continue;
        }
        XmlAttributes attrs;
        std::size_t i = after;
        while (true) {
            while (i < text.size() && isSpace(text[i])) {
                ++i;
            }
            if (i >= text.size()) {
                return std::nullopt;
            }
            if (text[i] == '>' || text[i] == '/') {
                std::size_t close = text.find('>', i);
                if (close == std::string_view::npos) {
                    return std::nullopt;
                }
                if (end) {
                    *end = close + 1;
                }
                return attrs;
            }
            std::size_t eq = text.find('=', i);
            if (eq == std::string_view::npos || eq + 1 >= text.size()) {
                return std::nullopt;
            }
            std::string key(text.substr(i, eq - i));
            while (!key.empty() && isSpace(key.back())) {
                key.pop_back();
            }
            std::size_t q = eq + 1;
            while (q < text.size() && isSpace(text[q])) {
                ++q;
            }
            if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) {
                return std::nullopt;
            }
            std::size_t qend = text.find(text[q], q + 1);
            if (qend == std::string_view::npos) {
                return std::nullopt;
            }
            attrs[key] = std::string(text.substr(q + 1, qend - q - 1));
            i = qend + 1;
        }
    }
    return std::nullopt;
}

// The text of the first element named `name` at or after `from`, up to its
// first child or end tag, or nothing when there is none (or the start tag is
// self-closing or cut short). `*end` (if given) receives the offset just past
// the text.
inline std::optional<std::string> findElementText(std::string_view text, std::string_view name, std::size_t from = 0,
                                                  std::size_t* end = nullptr) {
    std::size_t after = 0;
    if (!findElement(text, name, from, &after) || after < 2 || text[after - 2] == '/') {
        return std::nullopt;
    }
    std::size_t stop = text.find('<', after);
    if (stop == std::string_view::npos) {
        return std::nullopt;
    }
    if (end) {
        *end = stop;
    }
    return std::string(text.substr(after, stop - after));
}

// Text with the five XML special characters written as entities.
inline std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Attribute text with the five entities read back (anything else is kept
// as it stands).
inline std::string xmlUnescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        for (const auto& [name, c] : kEntities) {
            if (text.substr(i, name.size()) == name) {
                out.push_back(c);
                i += name.size();
                done = true;
                break;
            }
        }
        if (!done) {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace standin
