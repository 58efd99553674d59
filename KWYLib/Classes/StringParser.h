// Forward-only character reader over a StrPtrLen. Reads never step past the
// end of the view, whatever the bytes say.
#pragma once

#include <cstdint>

#include "KWYLib/Classes/StrPtrLen.h"

namespace omtx2_sdk {

class StringParser {
public:
    explicit StringParser(StrPtrLen* stream);

    // True (and the out view cleared) when the parser was made without bytes.
    bool ParserIsEmpty(StrPtrLen* outView);
    uint32_t GetDataRemaining() const { return static_cast<uint32_t>(fEndGet - fStartGet); }
    // The byte at current + i; 0 outside the remaining bytes.
    char operator[](int i) const;
    // The current byte; 0 when no bytes remain.
    char PeekFast() const { return fStartGet < fEndGet ? *fStartGet : '\0'; }
    void Advance();

    void ReadUntilChar(StrPtrLen* outView, char c);
    void ReadUntilMask(StrPtrLen* outView, const uint8_t* mask);
    void ReadCount(StrPtrLen* outView, int32_t n);
    bool SkipChar(char c);
    bool GetThru(StrPtrLen* outView, char c);
    void ConsumeWhitespace();
    uint32_t GetCurrentLineNumber() const { return uLine; }

private:
    char* fStartGet = nullptr;
    char* fEndGet = nullptr;
    uint32_t uLine = 1;
    StrPtrLen* fStream = nullptr;
};

}  // namespace omtx2_sdk
