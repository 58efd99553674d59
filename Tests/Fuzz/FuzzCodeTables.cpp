// The two XML tables of result-code texts, read from resource files: the web service's
// ("WebErrocode.xml", hexadecimal codes) and the video platform's ("Errocode.xml",
// with the element that sets the radix), each in both languages.
#include <cstdint>

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/ErrorCodeParser.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = kvfuzz::tempDir() / "Errocode.xml";
    kvfuzz::writeFile(file, kvfuzz::text(data, size));
    for (const char* language : {"en", "zh-Hans"}) {
        kv::web::WebErrorCodeParser::setPreferredLanguage(language);
        kv::web::WebErrorCodeParser::loadErrorCodeXMLFile(file);
        kv::web::WebErrorCodeParser::errorDescription(0x10);
        kv::ErrorCodeParser::setPreferredLanguage(language);
        kv::ErrorCodeParser::loadErrorCodeXMLFile(file);
        kv::ErrorCodeParser::errorDescription(16465);
    }
    return 0;
}
