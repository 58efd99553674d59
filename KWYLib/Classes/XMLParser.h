// The SDK's own element tree for the platform's XML: a whole-text reader and
// a writer. Attribute values and element texts are escaped on writing (& < > ")
// and entity references are decoded on reading, so values echoed from one
// reply cannot change the shape of a later request.
#pragma once

#include <cstdint>

#include "KWYLib/Classes/OSQueue.h"
#include "KWYLib/Classes/StringFormatter.h"
#include "KWYLib/Classes/StringParser.h"

namespace omtx2_sdk {

class XMLTagAttr {
public:
    XMLTagAttr(const char* name, const char* value);
    ~XMLTagAttr();
    XMLTagAttr(const XMLTagAttr&) = delete;
    XMLTagAttr& operator=(const XMLTagAttr&) = delete;

    char* fAttrName = nullptr;
    char* fAttrValue = nullptr;
    OSQueueElem fElem;
};

class XMLTag {
public:
    // Deepest element nesting the reader accepts. Platform documents are a
    // handful of levels deep; the bound keeps a hostile reply from exhausting
    // the stack.
    static constexpr int kMaxDepth = 64;

    XMLTag();
    explicit XMLTag(const char* name);
    ~XMLTag();
    XMLTag(const XMLTag&) = delete;
    XMLTag& operator=(const XMLTag&) = delete;

    // Reads one element and its content; false with the reason in errorBuf.
    bool ParseTag(StringParser* parser, char* errorBuf, int errorBufSize, int depth = 0);

    void PutAttribute(const char* name, const char* value);
    void AppendChild(XMLTag* child);
    void SetText(const char* text);
    void SetTagName(const char* name);

    // Walks the child elements in document order, one link per step:
    //   for (XMLTag* child : tag->Children()) ...
    class ChildIterator {
    public:
        ChildIterator(const OSQueue* queue, OSQueueElem* at) : fQueue(queue), fAt(at) {}
        XMLTag* operator*() const { return static_cast<XMLTag*>(fAt->GetEnclosingObject()); }
        ChildIterator& operator++()
        {
            fAt = fAt == fQueue->GetTail() ? nullptr : fAt->Prev();
            return *this;
        }
        bool operator!=(const ChildIterator& other) const { return fAt != other.fAt; }

    private:
        const OSQueue* fQueue;
        OSQueueElem* fAt;
    };
    struct ChildRange {
        const OSQueue* queue;
        ChildIterator begin() const { return ChildIterator(queue, queue->GetHead()); }
        ChildIterator end() const { return ChildIterator(queue, nullptr); }
    };
    ChildRange Children() const { return ChildRange{&fEmbeddedTags}; }

    const char* FindAttributeValue(const char* name) const;
    // The child at `index`, reached by walking `index` links: for one look-up, never
    // for a loop over the children (Children() walks them once).
    XMLTag* ChildAt(uint32_t index) const;
    XMLTag* FindChild(const char* name, uint32_t index = 0) const;
    uint32_t GetNumEmbeddedTags() const { return fEmbeddedTags.GetLength(); }
    const char* GetTagName() const { return fTag; }
    const char* GetValue() const { return fValue; }
    void GetAttributes(OSQueue* out) const { *out = fAttributes; }

    void FormatData(StringFormatter* formatter, uint32_t indent) const;

private:
    char* fTag = nullptr;
    char* fValue = nullptr;
    OSQueue fAttributes;
    OSQueue fEmbeddedTags;
    OSQueueElem fElem;
};

class XMLParser {
public:
    XMLParser() = default;
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Parses bytes[0..length) into a new root. Callers pass the text with its
    // terminating zero byte. False leaves no root and the reason in errorBuf.
    bool ParseString(char* errorBuf, int errorBufSize, const char* bytes, uint32_t length);
    XMLTag* GetRootTag() const { return fRootTag; }
    void SetRootTag(XMLTag* root);
    // Writes the header lines (each ended by CR LF; list ends with none) and
    // the tree. Returns the bytes written including the terminating zero.
    uint32_t WriteDocument(const char* const* headers, char* buffer, uint32_t size) const;

private:
    XMLTag* fRootTag = nullptr;
};

}  // namespace omtx2_sdk
