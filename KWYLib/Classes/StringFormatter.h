// Bounded writer into a caller's buffer; never allocates. Output that does
// not fit is dropped, and the caller sees it in the byte count.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

class StringFormatter {
public:
    StringFormatter(char* buffer, uint32_t size);
    virtual ~StringFormatter() = default;
    StringFormatter(const StringFormatter&) = delete;
    StringFormatter& operator=(const StringFormatter&) = delete;

    void Put(const char* text, uint32_t len);
    void Put(const char* text);
    void PutChar(char c);
    void PutTerminator() { PutChar('\0'); }

    uint32_t GetBytesWritten() const { return fBytesWritten; }
    uint32_t GetSpaceLeft() const { return static_cast<uint32_t>(fEndPut - fCurrentPut); }
    uint32_t GetCurrentOffset() const { return static_cast<uint32_t>(fCurrentPut - fStartPut); }

protected:
    // Hook for a subclass that can give more room; this class has none.
    virtual void OnBufferFull(char* /*start*/, uint32_t /*written*/) {}

    char* fCurrentPut;
    char* fStartPut;
    char* fEndPut;
    uint32_t fBytesWritten = 0;
};

}  // namespace omtx2_sdk
