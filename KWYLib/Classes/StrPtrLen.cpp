/*
 * Sets, copies and compares the viewed bytes, treating a null pointer as no text.
 */
#include "KWYLib/Classes/StrPtrLen.h"

#include <cstring>

namespace omtx2_sdk {

void StrPtrLen::Set(const char* text)
{
    pBytes = const_cast<char*>(text);
    uLen = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

char* StrPtrLen::NewCString() const
{
    char* out = new char[uLen + 1];
    if (pBytes && uLen > 0)
        std::memcpy(out, pBytes, uLen);
    // A null view gives an empty string even when uLen is non-zero.
    out[pBytes ? uLen : 0] = '\0';
    return out;
}

bool StrPtrLen::SameText(const char* text) const
{
    if (!text)
        return pBytes == nullptr;
    if (!pBytes)
        return false;
    std::size_t n = std::strlen(text);
    return n == uLen && std::memcmp(text, pBytes, n) == 0;
}

}  // namespace omtx2_sdk
