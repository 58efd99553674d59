/*
 * Parses a subset of XML into a tree of XMLTag nodes linked on intrusive OSQueue lists, and writes
 * such a tree back out. XMLParser::ParseString wraps the text in a StringParser and lets a root
 * tag parse itself recursively. ParseTag reads the name and double-quoted attributes, then either
 * a self-closing end or content made of child tags or text, up to a matching end tag. Each tag
 * owns its name, value, attributes and children and releases them when deleted. FormatData writes
 * tab-indented elements with CRLF line ends and escaped values.
 */
#include "KWYLib/Classes/XMLParser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace omtx2_sdk {

namespace {

// Returns a new[] copy (null for null) that the receiver releases with delete[].
char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    std::size_t n = std::strlen(text);
    char* out = new char[n + 1];
    std::memcpy(out, text, n + 1);
    return out;
}

// stop[b] is 1 for every byte that ends a name, including all bytes of 128 and above.
struct NameMask {
    uint8_t stop[256];
    NameMask()
    {
        for (int i = 0; i < 256; ++i) {
            bool nameChar = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || (i >= '0' && i <= '9') ||
                            i == '-' || i == '.' || i == ':' || i == '_';
            stop[i] = nameChar ? 0 : 1;
        }
    }
};
const NameMask kNameMask;

// Output is cut to size bytes, terminator included; each call overwrites the previous message.
void SetError(char* buf, int size, const char* fmt, ...)
{
    if (!buf || size <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, static_cast<std::size_t>(size), fmt, ap);
    va_end(ap);
}

// Callers keep cp at or below 0x10FFFF. Example: 0xE9 becomes the two bytes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one reference at text[0] == '&' into out; returns the bytes it
// covered, or 0 when it is not a reference we know (the '&' then stays).
std::size_t DecodeReference(const char* text, std::size_t len, std::string& out)
{
    // The longest reference we accept is "&#x10FFFF;" (10 bytes).
    std::size_t end = 1;
    // Without a ';' within the first 11 bytes, or before the text ends, the '&' is copied
    // literally.
    while (end < len && end < 11 && text[end] != ';')
        ++end;
    if (end >= len || text[end] != ';')
        return 0;
    std::string name(text + 1, end - 1);
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    // Named references match case-sensitively: "&AMP;" stays as it is.
    for (const auto& e : kNamed) {
        if (name == e.name) {
            out += e.c;
            return end + 1;
        }
    }
    if (name.size() < 2 || name[0] != '#')
        return 0;
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::size_t i = hex ? 2 : 1;
    if (i >= name.size())
        return 0;
    uint32_t cp = 0;
    for (; i < name.size(); ++i) {
        char c = name[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        // The check after every digit keeps cp far below 32-bit overflow. Example: "&#x41;"
        // appends 'A' and covers 6 bytes.
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF)
            return 0;
    }
    // A zero byte would cut the text short; surrogate halves are not characters.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    AppendUtf8(out, cp);
    return end + 1;
}

// A copy of the view with the predefined and numeric references decoded.
char* DecodedCopy(const StrPtrLen& view)
{
    // Unknown references such as "&foo;" are kept verbatim. A null view gives an empty string
    // rather than null.
    std::string out;
    out.reserve(view.uLen);
    const char* p = view.pBytes;
    std::size_t n = p ? view.uLen : 0;
    for (std::size_t i = 0; i < n;) {
        if (p[i] == '&') {
            std::size_t used = DecodeReference(p + i, n - i, out);
            if (used) {
                i += used;
                continue;
            }
        }
        out += p[i++];
    }
    return CopyText(out.c_str());
}

// Runs of plain text go out in one Put. Example: a<b becomes "a", "&lt;", "b". The apostrophe is
// left as is, since values are always written inside double quotes.
void PutEscaped(StringFormatter* f, const char* text)
{
    if (!text)
        return;
    const char* run = text;
    for (const char* p = text; *p; ++p) {
        const char* rep = nullptr;
        switch (*p) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        default: break;
        }
        if (rep) {
            if (p > run)
                f->Put(run, static_cast<uint32_t>(p - run));
            f->Put(rep);
            run = p + 1;
        }
    }
    if (*run)
        f->Put(run);
}

// An empty view counts as blank.
bool IsBlank(const StrPtrLen& view)
{
    for (uint32_t i = 0; i < view.uLen; ++i) {
        char b = view.pBytes[i];
        if (b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r' && b != ' ')
            return false;
    }
    return true;
}

// At "!--": skip through the closing "-->" (or to the end when there is none).
void SkipComment(StringParser* parser)
{
    // Only "!--" is skipped. For "<?" or "<!DOCTYPE" this returns without moving, and the callers
    // then move on to the next '<'. An unclosed comment consumes the rest of the text.
    if ((*parser)[0] != '!' || (*parser)[1] != '-' || (*parser)[2] != '-')
        return;
    parser->ReadCount(nullptr, 3);
    while (parser->GetDataRemaining() > 0) {
        if ((*parser)[0] == '-' && (*parser)[1] == '-' && (*parser)[2] == '>') {
            parser->ReadCount(nullptr, 3);
            return;
        }
        parser->Advance();
    }
}

}  // namespace

// A null name or value becomes an empty string. fElem(this) lets GetEnclosingObject() find the
// attribute from its list entry.
XMLTagAttr::XMLTagAttr(const char* name, const char* value)
    : fAttrName(CopyText(name ? name : "")), fAttrValue(CopyText(value ? value : "")), fElem(this)
{
}

XMLTagAttr::~XMLTagAttr()
{
    delete[] fAttrName;
    delete[] fAttrValue;
}

XMLTag::XMLTag() : fElem(this) {}

XMLTag::XMLTag(const char* name) : fTag(CopyText(name)), fElem(this) {}

XMLTag::~XMLTag()
{
    // A tag released on its own must leave its parent's list, or the parent
    // would count it and release it again.
    if (OSQueue* q = fElem.GetQueue())
        q->RemoveElem(&fElem);
    delete[] fTag;
    delete[] fValue;
    // TakeHead removes each entry from the list before the delete, so a child's destructor finds
    // no queue to leave.
    while (OSQueueElem* e = fAttributes.TakeHead())
        delete static_cast<XMLTagAttr*>(e->GetEnclosingObject());
    while (OSQueueElem* e = fEmbeddedTags.TakeHead())
        delete static_cast<XMLTag*>(e->GetEnclosingObject());
}

void XMLTag::SetTagName(const char* name)
{
    delete[] fTag;
    fTag = CopyText(name);
}

// An existing attribute of the same name is not replaced; FindAttributeValue returns the first one
// added.
void XMLTag::PutAttribute(const char* name, const char* value)
{
    auto* attr = new XMLTagAttr(name, value);
    fAttributes.AddElem(&attr->fElem);
}

// The tag takes ownership and will release the child with delete, so the child must come from new.
void XMLTag::AppendChild(XMLTag* child)
{
    fEmbeddedTags.AddElem(&child->fElem);
}

// Ignored once children exist, since a tag with children never writes its value.
void XMLTag::SetText(const char* text)
{
    if (fEmbeddedTags.GetLength() != 0)
        return;
    delete[] fValue;
    fValue = CopyText(text);
}

const char* XMLTag::FindAttributeValue(const char* name) const
{
    for (OSQueueIter it(&fAttributes); !it.IsDone(); it.Step()) {
        auto* attr = static_cast<XMLTagAttr*>(it.GetCurrent()->GetEnclosingObject());
        if (name && std::strcmp(attr->fAttrName, name) == 0)
            return attr->fAttrValue;
    }
    return nullptr;
}

XMLTag* XMLTag::ChildAt(uint32_t index) const
{
    if (index >= fEmbeddedTags.GetLength())
        return nullptr;
    OSQueueIter it(&fEmbeddedTags);
    for (uint32_t i = 0; i < index; ++i)
        it.Step();
    return static_cast<XMLTag*>(it.GetCurrent()->GetEnclosingObject());
}

// index counts only the children with that name; the check against the total is just an early
// bound. With children a, b, a, FindChild("a", 1) returns the third.
XMLTag* XMLTag::FindChild(const char* name, uint32_t index) const
{
    if (index >= fEmbeddedTags.GetLength() || !name)
        return nullptr;
    uint32_t seen = 0;
    for (OSQueueIter it(&fEmbeddedTags); !it.IsDone(); it.Step()) {
        auto* tag = static_cast<XMLTag*>(it.GetCurrent()->GetEnclosingObject());
        if (tag->fTag && std::strcmp(tag->fTag, name) == 0) {
            if (seen == index)
                return tag;
            ++seen;
        }
    }
    return nullptr;
}

bool XMLTag::ParseTag(StringParser* parser, char* errorBuf, int errorBufSize, int depth)
{
    // The depth limit keeps deep nesting from exhausting the stack through recursion.
    if (depth >= kMaxDepth) {
        SetError(errorBuf, errorBufSize, "Elements nested deeper than %d on line %d", kMaxDepth,
                 static_cast<int>(parser->GetCurrentLineNumber()));
        return false;
    }
    StrPtrLen view;
    for (;;) {
        // Any text before the first '<' is skipped.
        if (!parser->GetThru(nullptr, '<')) {
            SetError(errorBuf, errorBufSize, "Couldn't find a valid tag");
            return false;
        }
        char c = parser->PeekFast();
        if (c == '/') {
            SetError(errorBuf, errorBufSize, "End tag with no begin tag on line %d",
                     static_cast<int>(parser->GetCurrentLineNumber()));
            return false;
        }
        if (c == '!' || c == '?') {
            SkipComment(parser);
            continue;
        }
        break;
    }

    const int startLine = static_cast<int>(parser->GetCurrentLineNumber());
    auto nameError = [&]() {
        // A zero byte is where the caller's text ends (it is passed with its
        // terminator); reporting it as a character would cut the message.
        if (parser->GetDataRemaining() > 0 && parser->PeekFast() != '\0')
            SetError(errorBuf, errorBufSize, "Unexpected character (%c) on line %d", parser->PeekFast(),
                     static_cast<int>(parser->GetCurrentLineNumber()));
        else
            SetError(errorBuf, errorBufSize, "Unexpected end of file on line %d",
                     static_cast<int>(parser->GetCurrentLineNumber()));
        return false;
    };

    // Digits, '.', '-' and ':' are accepted anywhere in a name, even first.
    parser->ReadUntilMask(&view, kNameMask.stop);
    if (view.uLen == 0)
        return nameError();
    delete[] fTag;
    fTag = view.NewCString();

    for (;;) {
        parser->ConsumeWhitespace();
        char c = parser->PeekFast();
        if (c == '>' || c == '/')
            break;
        parser->ReadUntilMask(&view, kNameMask.stop);
        if (view.uLen == 0)
            return nameError();
        // The attribute goes into the list before it is checked, so on an error it is released
        // together with the tag.
        auto* attr = new XMLTagAttr("", "");
        fAttributes.AddElem(&attr->fElem);
        delete[] attr->fAttrName;
        attr->fAttrName = view.NewCString();
        if (!parser->SkipChar('=')) {
            SetError(errorBuf, errorBufSize, "Missing '=' after attribute %s on line %d", attr->fAttrName,
                     static_cast<int>(parser->GetCurrentLineNumber()));
            return false;
        }
        if (!parser->SkipChar('"')) {
            SetError(errorBuf, errorBufSize, "Attribute %s value not in quotes on line %d", attr->fAttrName,
                     static_cast<int>(parser->GetCurrentLineNumber()));
            return false;
        }
        // A value ends at the next '"'; references in it are decoded.
        parser->ReadUntilChar(&view, '"');
        if (!parser->SkipChar('"')) {
            SetError(errorBuf, errorBufSize, "Attribute %s value not in quotes on line %d", attr->fAttrName,
                     static_cast<int>(parser->GetCurrentLineNumber()));
            return false;
        }
        delete[] attr->fAttrValue;
        attr->fAttrValue = DecodedCopy(view);
    }

    if (parser->SkipChar('/')) {
        if (!parser->SkipChar('>')) {
            SetError(errorBuf, errorBufSize, "'>' must follow '/' on line %d",
                     static_cast<int>(parser->GetCurrentLineNumber()));
            return false;
        }
        return true;
    }
    // The attribute loop stopped on '>' here, since a '/' was taken above.
    parser->SkipChar('>');

    StrPtrLen segment;
    for (;;) {
        // segment holds only the text since the last '<', so a leaf's value is the run right
        // before its end tag.
        parser->ReadUntilChar(&segment, '<');
        // Fewer than 4 bytes cannot hold even "</x>".
        if (parser->GetDataRemaining() < 4) {
            SetError(errorBuf, errorBufSize, "Reached end of file without end for tag <%s> declared on line %d",
                     fTag, startLine);
            return false;
        }
        char next = (*parser)[1];
        if (next == '/')
            break;
        if (next == '!' || next == '?') {
            parser->Advance();
            SkipComment(parser);
            continue;
        }
        // The child is linked before parsing, so a child that fails halfway is still released with
        // the root.
        auto* child = new XMLTag();
        AppendChild(child);
        if (!child->ParseTag(parser, errorBuf, errorBufSize, depth + 1))
            return false;
    }

    // Text mixed with child tags leaves a message but still returns true, so the error buffer may
    // be non-empty after success.
    if (fEmbeddedTags.GetLength() == 0) {
        delete[] fValue;
        fValue = DecodedCopy(segment);
    } else if (!IsBlank(segment)) {
        // Reported but not fatal: the tree is still usable.
        SetError(errorBuf, errorBufSize, "Unexpected text outside of tag on line %d", startLine);
    }

    parser->ReadCount(nullptr, 2);  // "</"
    parser->ReadUntilMask(&view, kNameMask.stop);
    // An empty end name never matches. Anything between the name and '>' is skipped.
    if (view.SameText(fTag) && view.uLen > 0) {
        if (!parser->GetThru(nullptr, '>')) {
            SetError(errorBuf, errorBufSize, "Couldn't find end of tag <%s> declared on line %d", fTag, startLine);
            return false;
        }
        return true;
    }
    char* endName = view.NewCString();
    SetError(errorBuf, errorBufSize, "End tag </%s> on line %d doesn't match tag <%s> declared on line %d", endName,
             static_cast<int>(parser->GetCurrentLineNumber()), fTag, startLine);
    delete[] endName;
    return false;
}

// Example: tag a with attribute x="1" and value v at indent 1 writes "\t<a x=\"1\">v</a>\r\n".
void XMLTag::FormatData(StringFormatter* f, uint32_t indent) const
{
    for (uint32_t i = 0; i < indent; ++i)
        f->PutChar('\t');
    f->PutChar('<');
    f->Put(fTag ? fTag : "");
    if (fAttributes.GetLength() > 0) {
        f->PutChar(' ');
        bool first = true;
        for (OSQueueIter it(&fAttributes); !it.IsDone(); it.Step()) {
            auto* attr = static_cast<XMLTagAttr*>(it.GetCurrent()->GetEnclosingObject());
            if (!first)
                f->PutChar(' ');
            first = false;
            f->Put(attr->fAttrName);
            f->Put("=\"");
            PutEscaped(f, attr->fAttrValue);
            f->PutChar('"');
        }
    }
    f->PutChar('>');
    // Each child goes on its own line, and the end tag is indented to match the start tag.
    if (fEmbeddedTags.GetLength() > 0) {
        f->Put("\r\n");
        for (OSQueueIter it(&fEmbeddedTags); !it.IsDone(); it.Step())
            static_cast<XMLTag*>(it.GetCurrent()->GetEnclosingObject())->FormatData(f, indent + 1);
        for (uint32_t i = 0; i < indent; ++i)
            f->PutChar('\t');
    } else if (fValue) {
        PutEscaped(f, fValue);
    }
    f->Put("</");
    f->Put(fTag ? fTag : "");
    f->Put(">\r\n");
}

XMLParser::~XMLParser()
{
    delete fRootTag;
}

// Takes ownership. Passing the current root again is ignored, so that root is not freed.
void XMLParser::SetRootTag(XMLTag* root)
{
    if (root == fRootTag)
        return;
    delete fRootTag;
    fRootTag = root;
}

bool XMLParser::ParseString(char* errorBuf, int errorBufSize, const char* bytes, uint32_t length)
{
    // The old tree is freed first, so a failed parse leaves no root.
    delete fRootTag;
    fRootTag = nullptr;
    if (errorBuf && errorBufSize > 0)
        errorBuf[0] = '\0';
    // Null bytes give an empty view, which fails with "Couldn't find a valid tag".
    StrPtrLen view(bytes, bytes ? length : 0);
    StringParser parser(&view);
    auto* root = new XMLTag();
    if (!root->ParseTag(&parser, errorBuf, errorBufSize)) {
        delete root;
        return false;
    }
    fRootTag = root;
    return true;
}

uint32_t XMLParser::WriteDocument(const char* const* headers, char* buffer, uint32_t size) const
{
    StringFormatter f(buffer, size);
    if (headers) {
        // headers is a null-terminated array; each line is followed by CRLF.
        for (const char* const* h = headers; *h; ++h) {
            f.Put(*h);
            f.Put("\r\n");
        }
    }
    if (fRootTag)
        fRootTag->FormatData(&f, 0);
    f.PutTerminator();
    return f.GetBytesWritten();
}

}  // namespace omtx2_sdk
