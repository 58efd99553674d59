// The XML fuzz target's round trip of outside values, shared with the XML layer's tests:
// values written into a document of our own, saved and loaded again, must read back as
// they were written, so a peer's value cannot change the shape of what we send.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mymxml.h"

namespace kvfuzz {

// `text` without its byte-order marks U+FEFF (UTF-8 EF BB BF).
inline std::string withoutByteOrderMarks(std::string_view text)
{
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, kMark.size(), kMark) == 0) {
            at += kMark.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

// True when `back`, read from the reloaded document, is the value `wrote`. The loader
// drops a byte-order mark wherever it stands (a peer's "&#xFEFF;" is read as one and
// written as its bytes), so the marks are left out of the comparison: they carry nothing
// and cannot change what the document says.
inline bool sameAfterReload(std::string_view wrote, const char* back)
{
    return back && withoutByteOrderMarks(wrote) == withoutByteOrderMarks(back);
}

// Writes each value as an attribute of "/Root" in a new document, saves it, loads the
// text again and compares each value read back. False when one changed or the saved
// text does not load.
inline bool valuesSurviveReload(const std::vector<std::string>& values)
{
    MYMXML* ours = mymxmlNew("1.0", "");
    if (!ours)
        return true; // no memory: nothing was written
    for (size_t i = 0; i < values.size(); ++i)
        mymxmlSetAttributeValue(ours, "/Root", ("V" + std::to_string(i)).c_str(), values[i].c_str());
    char* saved = mymxmlSaveAllocString(ours);
    mymxmlDelete(ours);
    if (!saved)
        return true;
    MYMXML* again = mymxmlLoadString(saved);
    std::free(saved);
    if (!again)
        return false;
    bool same = true;
    for (size_t i = 0; i < values.size() && same; ++i)
        same = sameAfterReload(values[i],
                               mymxmlGetAttributeValue(again, "/Root", ("V" + std::to_string(i)).c_str(), nullptr));
    mymxmlDelete(again);
    return same;
}

} // namespace kvfuzz
