// The XML access layer over Mini-XML with outside text: the access server's redirect
// reply and the user data of a registration go through mymxmlLoadString, then the
// path lookups the channel makes. A document that loads must save, and its saved text
// must load again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "mymxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = kvfuzz::text(data, size);
    MYMXML* doc = mymxmlLoadString(text.c_str());
    if (!doc) return 0;
    mymxmlGetAttributeValue(doc, "/Redirect", "Error", nullptr);
    mymxmlGetAttributeValue(doc, "/Redirect/Server", "Addr", nullptr);
    mymxmlFindNode(doc, "/Root");
    mymxmlFindNode(doc, "/Root/Item<Kind=\"2\"&Name=\"x\">");
    mymxmlSetAttributeValue(doc, "/Root", "Term", "CU");
    char* saved = mymxmlSaveAllocString(doc);
    mymxmlDelete(doc);
    if (saved) {
        MYMXML* again = mymxmlLoadString(saved);
        if (!again) {
            // What the layer writes it must read back.
            std::abort();
        }
        mymxmlDelete(again);
        std::free(saved);
    }
    return 0;
}
