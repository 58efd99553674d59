// Pointer-and-length text view used by the SDK's XML toolkit. It never owns
// the bytes it points at.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

class StrPtrLen {
public:
    StrPtrLen() = default;
    explicit StrPtrLen(const char* text) { Set(text); }
    StrPtrLen(const char* bytes, uint32_t len) : pBytes(const_cast<char*>(bytes)), uLen(len) {}
    virtual ~StrPtrLen() = default;
    StrPtrLen(const StrPtrLen&) = default;
    StrPtrLen& operator=(const StrPtrLen&) = default;

    // Views a zero-terminated text; none gives an empty view.
    void Set(const char* text);
    void Set(const char* bytes, uint32_t len)
    {
        pBytes = const_cast<char*>(bytes);
        uLen = len;
    }

    // A new zero-terminated copy of the viewed bytes, released with delete[].
    char* NewCString() const;

    // True when both are none, or the text's length and bytes equal the view's.
    bool SameText(const char* text) const;

    char* pBytes = nullptr;
    uint32_t uLen = 0;
};

}  // namespace omtx2_sdk
