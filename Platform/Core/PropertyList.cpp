/*
 * Converts XML property lists to and from the PlistValue variant tree. Reading parses the text
 * with libxml2, checks for a single value under a <plist> root, and lets Reader walk the elements
 * recursively, turning each tag into one variant alternative and keeping only the first error
 * message. Writing goes the other way: Writer builds tab-indented text, refusing strings that XML
 * 1.0 cannot carry. The file functions wrap both directions with the size cap, a status result,
 * logging and an atomic replacement of the file.
 */
#include "Platform/Core/PropertyList.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <limits>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

// ---- PlistValue

PlistValue::PlistValue() : v_(PlistDictionary{}) {}
PlistValue::PlistValue(PlistDictionary d) : v_(std::move(d)) {}
PlistValue::PlistValue(PlistArray a) : v_(std::move(a)) {}
PlistValue::PlistValue(std::string s) : v_(std::move(s)) {}
// A null pointer gives an empty string.
PlistValue::PlistValue(const char* s) : v_(std::string(s ? s : "")) {}
PlistValue::PlistValue(double r) : v_(r) {}
PlistValue::PlistValue(bool b) : v_(b) {}
PlistValue::PlistValue(PlistDate d) : v_(d) {}
PlistValue::PlistValue(PlistData d) : v_(std::move(d)) {}

// Casts the variant index straight to the enum, so PlistType must list its kinds in the same order
// as the alternatives of v_.
PlistType PlistValue::type() const
{
    return static_cast<PlistType>(v_.index());
}

const PlistDictionary* PlistValue::dictionary() const { return std::get_if<PlistDictionary>(&v_); }
PlistDictionary* PlistValue::dictionary() { return std::get_if<PlistDictionary>(&v_); }
const PlistArray* PlistValue::array() const { return std::get_if<PlistArray>(&v_); }
PlistArray* PlistValue::array() { return std::get_if<PlistArray>(&v_); }
const std::string* PlistValue::string() const { return std::get_if<std::string>(&v_); }

// Only a stored integer; a real is never converted down.
std::optional<std::int64_t> PlistValue::integer() const
{
    if (const auto* i = std::get_if<std::int64_t>(&v_))
        return *i;
    return std::nullopt;
}

// An integer is accepted too and widened, so a reader of a number need not know which tag the file
// used; integers beyond 2^53 lose precision in the widening.
std::optional<double> PlistValue::real() const
{
    if (const auto* r = std::get_if<double>(&v_))
        return *r;
    if (const auto* i = std::get_if<std::int64_t>(&v_))
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<bool> PlistValue::boolean() const
{
    if (const auto* b = std::get_if<bool>(&v_))
        return *b;
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> PlistValue::date() const
{
    if (const auto* d = std::get_if<PlistDate>(&v_))
        return d->time;
    return std::nullopt;
}

const std::string* PlistValue::data() const
{
    if (const auto* d = std::get_if<PlistData>(&v_))
        return &d->bytes;
    return nullptr;
}

// Null when this value is not a dictionary or lacks the key; the pointer stays valid until that
// entry is removed or this value is assigned anew.
const PlistValue* PlistValue::get(const std::string& key) const
{
    const PlistDictionary* d = dictionary();
    if (!d)
        return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

// A value of any other kind is replaced by an empty dictionary first, discarding what it held, so
// set() always stores the entry.
void PlistValue::set(const std::string& key, PlistValue value)
{
    if (!isDictionary())
        v_ = PlistDictionary{};
    (*dictionary())[key] = std::move(value);
}

// False both for a missing key and for a value that is not a dictionary.
bool PlistValue::remove(const std::string& key)
{
    PlistDictionary* d = dictionary();
    return d && d->erase(key) > 0;
}

bool PlistValue::operator==(const PlistValue& other) const
{
    return v_ == other.v_;
}

// ---- reading

namespace {

// Bounds on what a property list file may hold. Ours are a few kilobytes; the caps keep a
// damaged or hostile file from exhausting memory or the stack.
constexpr std::size_t kMaxTextBytes = 64u * 1024 * 1024;
// Bounds the recursion of both Reader::value and Writer::write, so nesting costs at most this many
// stack frames.
constexpr int kMaxDepth = 128;

const char* name(const xmlNode* n)
{
    return reinterpret_cast<const char*>(n->name);
}

bool isElement(const xmlNode* n)
{
    return n->type == XML_ELEMENT_NODE;
}

// Comments, processing instructions and whitespace-only text may sit between elements; a text node
// without content counts as blank.
bool isBlank(const xmlNode* n)
{
    if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE)
        return true;
    if (n->type != XML_TEXT_NODE)
        return false;
    for (const xmlChar* c = n->content; c && *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')
            return false;
    return true;
}

// Recursive reader over libxml2 nodes: each method returns false on failure, and fail() keeps only
// the first message, so the innermost cause survives as the callers unwind.
struct Reader {
    std::string error;

    bool fail(std::string why)
    {
        if (error.empty())
            error = std::move(why);
        return false;
    }

    // Text content of an element that must hold text only. Entity references are refused
    // (the parser does not expand them, and we do not either).
    bool textOf(const xmlNode* element, std::string& out)
    {
        out.clear();
        for (const xmlNode* c = element->children; c; c = c->next) {
            // CDATA sections count as text, so <string><![CDATA[a<b]]></string> reads as a<b.
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                if (c->content)
                    out += reinterpret_cast<const char*>(c->content);
            } else if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
                continue;
            } else if (c->type == XML_ENTITY_REF_NODE) {
                return fail("entity reference in <" + std::string(name(element)) + ">");
            } else {
                return fail("unexpected content in <" + std::string(name(element)) + ">");
            }
        }
        return true;
    }

    static std::string_view trim(std::string_view s)
    {
        const auto ws = " \t\r\n";
        const auto b = s.find_first_not_of(ws);
        if (b == std::string_view::npos)
            return {};
        const auto e = s.find_last_not_of(ws);
        return s.substr(b, e - b + 1);
    }

    // A leading "+" is dropped first because from_chars refuses it; the whole trimmed text must be
    // used, so " +42\n" gives 42 while "12abc", "" or a value outside 64 bits fails.
    bool parseInteger(std::string_view text, std::int64_t& out)
    {
        std::string_view t = trim(text);
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        if (t.empty() || ec != std::errc() || p != t.data() + t.size())
            return fail("bad <integer> \"" + std::string(text.substr(0, 40)) + "\"");
        return true;
    }

    // The special spellings cover what Writer emits (nan, inf, -inf); other text goes to
    // from_chars after one leading "+" is dropped, and must be used up entirely, so "1.5x" fails.
    bool parseReal(std::string_view text, double& out)
    {
        const std::string t(trim(text));
        if (t == "nan" || t == "NaN") {
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (t == "inf" || t == "+inf" || t == "infinity") {
            out = std::numeric_limits<double>::infinity();
            return true;
        }
        if (t == "-inf" || t == "-infinity") {
            out = -std::numeric_limits<double>::infinity();
            return true;
        }
        const char* b = t.c_str();
        if (!t.empty() && *b == '+')
            ++b;
        const auto [p, ec] = std::from_chars(b, t.c_str() + t.size(), out);
        if (t.empty() || ec != std::errc() || p != t.c_str() + t.size())
            return fail("bad <real> \"" + t.substr(0, 40) + "\"");
        return true;
    }

    // YYYY-MM-DDTHH:MM:SSZ
    bool parseDate(std::string_view text, PlistDate& out)
    {
        // The length must be exactly 20 after trimming, and %n confirms sscanf consumed all of it.
        // The field ranges are checked first; year_month_day then refuses days a month lacks, such
        // as the 31st of a 30-day month. A seconds value of 60 is let through and simply rolls
        // into the next minute.
        const std::string t(trim(text));
        int y, mo, d, h, mi, s;
        char z = 0;
        int consumed = 0;
        if (t.size() != 20 ||
            std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z,
                        &consumed) != 7 ||
            consumed != 20 || z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
            mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
            return fail("bad <date> \"" + t.substr(0, 40) + "\"");
        using namespace std::chrono;
        const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                                 day{static_cast<unsigned>(d)}};
        if (!ymd.ok())
            return fail("bad <date> \"" + t + "\"");
        // The clock counts nanoseconds in 64 bits (1677-09-21 to 2262-04-11): a date
        // outside that would wrap round to another one, so it is refused instead.
        const sys_seconds at = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
        using Clock = std::chrono::system_clock;
        // ceil on the minimum and floor on the maximum keep both bounds whole seconds inside the
        // clock's range, so the cast below cannot overflow.
        const auto earliest = ceil<seconds>(Clock::time_point::min());
        const auto latest = floor<seconds>(Clock::time_point::max());
        if (at < earliest || at > latest)
            return fail("<date> \"" + t + "\" outside the dates this system holds");
        out.time = time_point_cast<Clock::duration>(at);
        return true;
    }

    // Dispatches on the tag name. Inside <dict> each entry must be a <key> followed by exactly one
    // value element, with blanks allowed between them.
    bool value(const xmlNode* n, int depth, PlistValue& out)
    {
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        const std::string tag = name(n);
        std::string text;
        if (tag == "dict") {
            PlistDictionary dict;
            const xmlNode* c = n->children;
            for (;;) {
                while (c && isBlank(c))
                    c = c->next;
                if (!c)
                    break;
                if (!isElement(c) || std::strcmp(name(c), "key") != 0)
                    return fail("<dict> entry without <key>");
                std::string key;
                if (!textOf(c, key))
                    return false;
                c = c->next;
                while (c && isBlank(c))
                    c = c->next;
                if (!c || !isElement(c))
                    return fail("<key>" + key.substr(0, 40) + "</key> without value");
                PlistValue v;
                if (!value(c, depth + 1, v))
                    return false;
                dict[key] = std::move(v); // a repeated key keeps its last value
                c = c->next;
            }
            out = PlistValue(std::move(dict));
            return true;
        }
        if (tag == "array") {
            PlistArray arr;
            for (const xmlNode* c = n->children; c; c = c->next) {
                if (isBlank(c))
                    continue;
                if (!isElement(c))
                    return fail("text inside <array>");
                PlistValue v;
                if (!value(c, depth + 1, v))
                    return false;
                arr.push_back(std::move(v));
            }
            out = PlistValue(std::move(arr));
            return true;
        }
        if (tag == "true" || tag == "false") {
            // Whitespace inside <true></true> is allowed; any other text fails.
            if (!textOf(n, text) || !trim(text).empty())
                return fail("<" + tag + "> with content");
            out = PlistValue(tag == "true");
            return true;
        }
        // Every remaining tag must hold text only, so an unknown tag with child elements is
        // reported as unexpected content rather than as unknown.
        if (!textOf(n, text))
            return false;
        if (tag == "string") {
            // Kept untrimmed: whitespace around the text is part of the string.
            out = PlistValue(std::move(text));
            return true;
        }
        if (tag == "integer") {
            std::int64_t i = 0;
            if (!parseInteger(text, i))
                return false;
            out = PlistValue(i);
            return true;
        }
        if (tag == "real") {
            double r = 0;
            if (!parseReal(text, r))
                return false;
            out = PlistValue(r);
            return true;
        }
        if (tag == "date") {
            PlistDate d;
            if (!parseDate(text, d))
                return false;
            out = PlistValue(d);
            return true;
        }
        if (tag == "data") {
            // Base64, commonly wrapped and indented.
            std::string compact;
            for (char ch : text)
                if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r')
                    compact.push_back(ch);
            // Whitespace was removed first so wrapped lines decode; base64Decode's none is the
            // only failure checked here.
            std::optional<std::string> bytes = base64Decode(compact);
            if (!bytes)
                return fail("bad base64 in <data>");
            out = PlistValue(PlistData{std::move(*bytes)});
            return true;
        }
        return fail("unknown element <" + tag.substr(0, 40) + ">");
    }
};

} // namespace

// error is written only on failure and may be null.
std::optional<PlistValue> parsePropertyList(std::string_view text, std::string* error)
{
    auto failWith = [&](const std::string& why) -> std::optional<PlistValue> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Checked before parsing; the int cast for xmlReadMemory below relies on it, since this cap
    // fits in an int.
    if (text.size() > kMaxTextBytes)
        return failWith("property list larger than " + std::to_string(kMaxTextBytes) + " bytes");

    // This libxml2 sets up its global state on first use without a lock; two threads
    // reading their first property lists together (defaults and credentials) could race.
    static std::once_flag xmlReady;
    std::call_once(xmlReady, [] { xmlInitParser(); });

    // No entity substitution, no DTD loading, no network; libxml2's default limits on
    // depth and text sizes stay on (no XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  options);
    if (!doc) {
        // Appends libxml2's last recorded error message when there is one.
        const xmlError* e = xmlGetLastError();
        return failWith(std::string("not well-formed XML") +
                        (e && e->message ? std::string(": ") + e->message : std::string()));
    }
    // Frees the document on every return below, the value tree being built from copies of its
    // text.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> guard(doc, xmlFreeDoc);

    const xmlNode* root = xmlDocGetRootElement(doc);
    // Only the root's name is checked; its attributes, the version among them, are not.
    if (!root || std::strcmp(name(root), "plist") != 0)
        return failWith("root element is not <plist>");
    const xmlNode* top = nullptr;
    // Exactly one non-blank child, which must be an element: a second value or any other text
    // fails.
    for (const xmlNode* c = root->children; c; c = c->next) {
        if (isBlank(c))
            continue;
        if (!isElement(c) || top)
            return failWith("<plist> must hold exactly one value");
        top = c;
    }
    if (!top)
        return failWith("empty <plist>");
    Reader reader;
    PlistValue value;
    if (!reader.value(top, 1, value))
        return failWith(reader.error);
    return value;
}

// Tells a missing file apart from one that exists but cannot be opened, is over the size cap or
// does not parse; only the latter cases are logged, with the reason kept in error.
PlistFileResult readPropertyListFile(const fs::path& path)
{
    PlistFileResult result;
    std::error_code ec;
    // An error from exists() is reported as Missing too.
    if (!fs::exists(path, ec)) {
        result.status = PlistFileStatus::Missing;
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    // The size is checked before the whole file is read into memory.
    const auto size = fs::file_size(path, ec);
    if (!in || ec) {
        result.status = PlistFileStatus::Unreadable;
        result.error = "cannot open";
    } else if (size > kMaxTextBytes) {
        result.status = PlistFileStatus::Unreadable;
        result.error = "file larger than " + std::to_string(kMaxTextBytes) + " bytes";
    } else {
        std::ostringstream buf;
        buf << in.rdbuf();
        std::string why;
        if (std::optional<PlistValue> v = parsePropertyList(buf.str(), &why)) {
            result.value = std::move(*v);
            result.status = PlistFileStatus::Loaded;
            return result;
        }
        result.status = PlistFileStatus::Unreadable;
        result.error = why;
    }
    logError("PropertyList", "unreadable " + path.string() + ": " + result.error);
    return result;
}

// ---- writing

namespace {

// The length of the character that starts at s[i] when an XML document can carry it
// (valid UTF-8, none of the control characters XML 1.0 refuses), else 0.
std::size_t carriedAt(std::string_view s, std::size_t i)
{
    // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four; a
    // continuation byte or anything from 0xF8 up gives 0. Tab, LF and CR are the only ASCII
    // controls let through, and DEL passes.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? 0 : 1;
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text gives 0.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    // Refuses overlong forms (C0 80 decodes to 0 in two bytes), surrogates, values past U+10FFFF
    // and the noncharacters U+FFFE and U+FFFF; C3 A9 decodes to U+00E9 and gives 2.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return len;
}

// Valid UTF-8 without the control characters XML 1.0 cannot carry.
bool xmlSafe(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = carriedAt(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Element text needs only &, < and > escaped; quotes are left alone because nothing is written
// into attributes.
void escapeInto(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;"; // a bare CR would be read back as LF
            break;
        default:
            out.push_back(c);
        }
    }
}

// Builds the document in out with one tab per depth level; on failure error says why and out is
// left partial, which serialisePropertyList then discards.
struct Writer {
    std::string out;
    std::string error;

    void indent(int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

    bool text(const char* tag, std::string_view s, int depth)
    {
        // Checked before anything is appended, so a refused string adds nothing to out; dictionary
        // keys go through the same check.
        if (!xmlSafe(s)) {
            error = std::string("text not representable in XML inside <") + tag + ">";
            return false;
        }
        indent(depth);
        out += "<";
        out += tag;
        out += ">";
        escapeInto(out, s);
        out += "</";
        out += tag;
        out += ">\n";
        return true;
    }

    bool write(const PlistValue& v, int depth)
    {
        if (depth > kMaxDepth) {
            error = "nesting too deep";
            return false;
        }
        switch (v.type()) {
        case PlistType::Dictionary: {
            const PlistDictionary& d = *v.dictionary();
            indent(depth);
            if (d.empty()) {
                out += "<dict/>\n";
                return true;
            }
            out += "<dict>\n";
            for (const auto& [k, val] : d) {
                if (!text("key", k, depth + 1) || !write(val, depth + 1))
                    return false;
            }
            indent(depth);
            out += "</dict>\n";
            return true;
        }
        case PlistType::Array: {
            const PlistArray& a = *v.array();
            indent(depth);
            if (a.empty()) {
                out += "<array/>\n";
                return true;
            }
            out += "<array>\n";
            for (const PlistValue& e : a)
                if (!write(e, depth + 1))
                    return false;
            indent(depth);
            out += "</array>\n";
            return true;
        }
        case PlistType::String:
            return text("string", *v.string(), depth);
        case PlistType::Integer:
            return text("integer", std::to_string(*v.integer()), depth);
        case PlistType::Real: {
            const double r = *v.real();
            std::string s;
            if (std::isnan(r)) {
                s = "nan";
            } else if (std::isinf(r)) {
                s = r > 0 ? "inf" : "-inf";
            } else {
                char buf[64];
                // With no format, to_chars writes the shortest text that reads back to the same
                // double: 0.1 as 0.1, 1e300 as 1e+300.
                const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, r);
                s.assign(buf, ec == std::errc() ? p : buf);
            }
            return text("real", s, depth);
        }
        case PlistType::Boolean:
            indent(depth);
            out += *v.boolean() ? "<true/>\n" : "<false/>\n";
            return true;
        case PlistType::Date: {
            using namespace std::chrono;
            // floor drops the sub-second part and keeps times before the epoch on the earlier
            // second, where a plain cast would round them towards zero.
            const auto t = floor<seconds>(*v.date());
            const auto days = floor<std::chrono::days>(t);
            const year_month_day ymd{days};
            const hh_mm_ss<seconds> hms{t - days};
            char buf[40];
            // Writes the 20-character UTC form that parseDate reads.
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                          int(hms.minutes().count()), int(hms.seconds().count()));
            return text("date", buf, depth);
        }
        case PlistType::Data:
            // Base64 output is plain ASCII, so this always passes the check in text().
            return text("data", base64Encode(*v.data()), depth);
        }
        // Reached only for a type value outside the listed kinds.
        return false;
    }
};

} // namespace

// Drops each byte that starts no carriable character and keeps the rest, so the result passes
// xmlSafe: a, byte 0x01, b becomes ab, and a lone 0xC3 before b loses only the 0xC3.
std::string propertyListText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = carriedAt(text, i);
        if (n == 0) {
            ++i; // a byte the file cannot carry is left out
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// A failure anywhere in the tree gives none, never a partial document; error is set only then.
std::optional<std::string> serialisePropertyList(const PlistValue& value, std::string* error)
{
    Writer w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (!w.write(value, 0)) {
        if (error)
            *error = w.error;
        return std::nullopt;
    }
    w.out += "</plist>\n";
    return std::move(w.out);
}

// Serialises first, so nothing on disk changes when the value cannot be written. The parent folder
// is then made private if missing; that result is not checked, and the return value is
// writeFileAtomically's, with mode passed through.
bool writePropertyListFile(const fs::path& path, const PlistValue& value, mode_t mode)
{
    std::string why;
    const std::optional<std::string> text = serialisePropertyList(value, &why);
    if (!text) {
        logError("PropertyList", "not writing " + path.string() + ": " + why);
        return false;
    }
    std::error_code ec;
    if (path.has_parent_path())
        createPrivateDirectories(path.parent_path(), ec);
    return writeFileAtomically(path, *text, mode);
}

} // namespace platform
