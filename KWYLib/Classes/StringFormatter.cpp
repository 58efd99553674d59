#include "KWYLib/Classes/StringFormatter.h"

#include <cstring>

namespace omtx2_sdk {

StringFormatter::StringFormatter(char* buffer, uint32_t size)
    : fCurrentPut(buffer), fStartPut(buffer), fEndPut(buffer + size)
{
}

void StringFormatter::Put(const char* text, uint32_t len)
{
    if (len == 1 && fCurrentPut < fEndPut) {
        *fCurrentPut++ = *text;
        ++fBytesWritten;
        return;
    }
    uint32_t space = GetSpaceLeft();
    // Keep the last byte free for the terminator; a text that does not fit
    // fills all but that byte and the rest is dropped.
    while (len > 0 && (space == 0 || len > space - 1)) {
        if (space > 0) {
            std::memcpy(fCurrentPut, text, space - 1);
            fCurrentPut += space - 1;
            fBytesWritten += space - 1;
            text += space - 1;
            len -= space - 1;
        }
        uint32_t before = GetSpaceLeft();
        OnBufferFull(fStartPut, fBytesWritten);
        uint32_t now = GetSpaceLeft();
        if (now == before)
            return;
        space = now;
    }
    if (len > 0) {
        std::memcpy(fCurrentPut, text, len);
        fCurrentPut += len;
        fBytesWritten += len;
    }
}

void StringFormatter::Put(const char* text)
{
    Put(text, static_cast<uint32_t>(std::strlen(text)));
}

void StringFormatter::PutChar(char c)
{
    Put(&c, 1);
}

}  // namespace omtx2_sdk
