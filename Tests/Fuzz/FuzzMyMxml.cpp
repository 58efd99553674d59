// The XML access layer over Mini-XML with outside text: the access server's redirect
// reply and the user data of a registration go through mymxmlLoadString, then the
// path lookups the channel makes. Values read from it and written into a document of
// our own (as a request carries a peer's values) read back unchanged from the saved
// text: a value cannot change the shape of what we send.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MyMxmlRoundTrip.h"
#include "mymxml.h"

namespace {

void collectValues(mxml_node_t* node, std::vector<std::string>& out, int depth)
{
    for (mxml_node_t* n = node; n && out.size() < 64; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) != MXML_ELEMENT) continue;
        for (int i = 0; i < mxmlElementGetAttrCount(n); ++i) {
            const char* name = nullptr;
            const char* value = mxmlElementGetAttrByIndex(n, i, &name);
            if (value) out.emplace_back(value);
        }
        if (depth < 8) collectValues(mxmlGetFirstChild(n), out, depth + 1);
    }
}

}  // namespace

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
    std::free(mymxmlSaveAllocString(doc));
    std::vector<std::string> values;
    collectValues(doc->pTop, values, 0);
    mymxmlDelete(doc);

    if (!kvfuzz::valuesSurviveReload(values))
        std::abort();
    return 0;
}
