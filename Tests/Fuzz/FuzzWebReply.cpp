// Replies of the web service and the redirect service: the SOAP 1.2 envelope comes
// back through a fake HTTP client into the real bindings, the JSON text they find is
// read as the session reads it, and every object in it goes through every record
// reader (camera, person, baby, class, chat, comment, history, cookbook, notice,
// prize, attendance), and an address in it as the redirect's is rewritten.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Classes/Web/RedirectService.h"
#include "Classes/Web/XQVService.h"
#include "Classes/model/ReplyReader.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/HttpClient.h"

namespace {

// Answers every request with the input, as the service's HTTP reply.
class ReplayHttp : public platform::HttpClient {
public:
    std::string body;
    platform::HttpResponse send(const platform::HttpRequest&) const override
    {
        platform::HttpResponse r;
        r.status = 200;
        r.contentType = "application/soap+xml; charset=utf-8";
        r.body = body;
        return r;
    }
};

void readRecords(const nlohmann::json& v, int depth)
{
    using namespace kv::model;
    if (depth > 8) return;
    if (v.is_object()) {
        cameraFromListEntry(v);
        cameraFromLectureEntry(v);
        personFromContactEntry(v);
        personFromFamilyEntry(v);
        personFromClassTeacherEntry(v);
        personFromClassUserEntry(v);
        babyFromClassEntry(v);
        babyFromClassMemberEntry(v);
        BabyInfo baby;
        fillBabyFromAccountEntry(baby, v);
        classFromEntry(v);
        chatMessageFromPollEntry(v, std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50));
        videoCommentFromEntry(v);
        historyMessageFromEntry(v);
        liveCameraDiscussFromEntry(v);
        cookbookFromEntry(v);
        noticeFromNotifyEntry(v);
        noticeFromSentEntry(v, Text{"text"}, Text{"1"});
        prizeFromEntry(v);
        prizeCategoryFromEntry(v);
        dutyFromEntry(v, "7");
        int32FromValue(entryMember(v, "errorcode"));
        entryText(v, "url");
        if (const auto url = v.find("url"); url != v.end() && url->is_string())
            kv::web::webServiceAddressOf(url->get<std::string>());
        for (const auto& [key, member] : v.items()) {
            listEntries(v, key);
            readRecords(member, depth + 1);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) readRecords(e, depth + 1);
    }
}

void readJson(const std::optional<std::string>& text)
{
    if (!text) return;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_discarded()) readRecords(json, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto http = std::make_shared<ReplayHttp>();
    http->body = kvfuzz::text(data, size);

    kv::web::XQVServiceSoapBinding service("http://127.0.0.1:9/ws", http);
    const auto reply = service.getRequestJSONUsingParameters({std::string("{\"action\":\"keepalive\"}")});
    for (const auto* part : reply.replies()) readJson(part->resultJSON);

    kv::web::RedirectServiceSoap12Binding redirect("http://127.0.0.1:9/redirect", http);
    const auto answer = redirect.redirectUsingParameters({std::string("13800000000")});
    if (const auto* first = answer.firstReply()) readJson(first->resultJSON);

    // A reply that is JSON without its envelope (the comment server answers so).
    readJson(http->body);
    return 0;
}
