/*
 * Reads a StrPtrLen view by moving a start pointer and hands back sub-views of the same bytes, not
 * copies. Each forward step goes through Advance, which also counts lines.
 */
#include "KWYLib/Classes/StringParser.h"

namespace omtx2_sdk {

StringParser::StringParser(StrPtrLen* stream) : fStream(stream)
{
    // A null stream or null bytes leaves both pointers null, which ParserIsEmpty reports.
    if (stream && stream->pBytes) {
        fStartGet = stream->pBytes;
        fEndGet = stream->pBytes + stream->uLen;
    }
}

bool StringParser::ParserIsEmpty(StrPtrLen* outView)
{
    if (fStartGet == nullptr || fEndGet == nullptr) {
        if (outView)
            outView->Set(nullptr, 0);
        return true;
    }
    return false;
}

char StringParser::operator[](int i) const
{
    if (!fStartGet || i < 0 || static_cast<uint32_t>(i) >= GetDataRemaining())
        return '\0';
    return fStartGet[i];
}

void StringParser::Advance()
{
    if (fStartGet == nullptr || fStartGet >= fEndGet)
        return;
    // LF, and a CR not followed by LF, each end one line, so CR LF counts once.
    if (*fStartGet == '\n' || (*fStartGet == '\r' && (fStartGet + 1 >= fEndGet || fStartGet[1] != '\n')))
        ++uLine;
    ++fStartGet;
}

void StringParser::ReadUntilChar(StrPtrLen* outView, char c)
{
    if (ParserIsEmpty(outView))
        return;
    char* start = fStartGet;
    // Stops on c without consuming it, or at the end; the view holds the bytes passed, possibly
    // none.
    while (fStartGet < fEndGet && *fStartGet != c)
        Advance();
    if (outView)
        outView->Set(start, static_cast<uint32_t>(fStartGet - start));
}

void StringParser::ReadUntilMask(StrPtrLen* outView, const uint8_t* mask)
{
    if (ParserIsEmpty(outView))
        return;
    char* start = fStartGet;
    // The mask is indexed by the byte's unsigned value, so it needs 256 entries; a non-zero entry
    // stops the read.
    while (fStartGet < fEndGet && !mask[static_cast<uint8_t>(*fStartGet)])
        Advance();
    if (outView)
        outView->Set(start, static_cast<uint32_t>(fStartGet - start));
}

void StringParser::ReadCount(StrPtrLen* outView, int32_t n)
{
    if (ParserIsEmpty(outView))
        return;
    if (n >= 0) {
        // Asking for 10 bytes with 4 left returns 4 and ends at the end.
        if (static_cast<uint32_t>(n) > GetDataRemaining())
            n = static_cast<int32_t>(GetDataRemaining());
        if (outView)
            outView->Set(fStartGet, static_cast<uint32_t>(n));
        for (int32_t i = 0; i < n; ++i)
            Advance();
        return;
    }
    // Moving back never leaves the viewed bytes.
    int32_t back = -n;
    // After reading 3 bytes, moving back 5 only moves back 3.
    int32_t done = static_cast<int32_t>(fStartGet - fStream->pBytes);
    if (back > done)
        back = done;
    fStartGet -= back;
    if (outView)
        outView->Set(fStartGet, static_cast<uint32_t>(back));
}

bool StringParser::SkipChar(char c)
{
    if (fStartGet && fStartGet < fEndGet && *fStartGet == c) {
        Advance();
        return true;
    }
    return false;
}

bool StringParser::GetThru(StrPtrLen* outView, char c)
{
    ReadUntilChar(outView, c);
    // False when the end came before c; the view still holds the bytes read.
    return SkipChar(c);
}

void StringParser::ConsumeWhitespace()
{
    while (fStartGet && fStartGet < fEndGet) {
        char b = *fStartGet;
        if (b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r' && b != ' ')
            break;
        Advance();
    }
}

}  // namespace omtx2_sdk
