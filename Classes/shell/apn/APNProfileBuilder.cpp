/*
 * Fills a copy of a configuration profile template with one access-point entry, and builds the
 * HTML list page linking all profiles. profileFromTemplate walks the copy to PayloadContent[0],
 * then its PayloadContent[0], then DefaultsData, then apns[0]; each lookup helper returns null for
 * a missing or wrongly typed step and accepts a null container, so the chain stops at the first
 * gap. Values are written or removed in place through those pointers, so every other template key
 * survives. proxyText and detailText supply the texts both the profile and the page show.
 */
#include "Classes/shell/apn/APNProfileBuilder.h"

namespace kv::shell {

namespace {

using platform::PlistValue;

// The dictionary that is element 0 of the array under `key`.
PlistValue* firstElement(PlistValue* container, const char* key)
{
    // A null or non-dictionary container gives null, so the result of a failed lookup can be
    // passed straight to the next.
    if (!container || !container->dictionary()) return nullptr;
    auto it = container->dictionary()->find(key);
    if (it == container->dictionary()->end()) return nullptr;
    platform::PlistArray* list = it->second.array();
    // An empty array or a first element that is not a dictionary gives null.
    if (!list || list->empty() || !(*list)[0].isDictionary()) return nullptr;
    return &(*list)[0];
}

PlistValue* dictionaryAt(PlistValue* container, const char* key)
{
    if (!container || !container->dictionary()) return nullptr;
    auto it = container->dictionary()->find(key);
    if (it == container->dictionary()->end() || !it->second.isDictionary()) return nullptr;
    return &it->second;
}

// An absent value removes the key, so no template value is left under a field the entry does not
// have.
void setOrRemove(PlistValue& dict, const char* key, const std::optional<PlistValue>& value)
{
    if (value)
        dict.set(key, *value);
    else
        dict.remove(key);
}

std::optional<PlistValue> textIfNotEmpty(const APNText& t)
{
    // A missing or empty text both give nothing, so username and password are removed rather than
    // written empty.
    if (t && !t->empty()) return PlistValue(*t);
    return std::nullopt;
}

} // namespace

std::optional<platform::PlistValue> profileFromTemplate(const platform::PlistValue& templateProfile, LTAPN& apn,
                                                        const std::string& payloadUUID)
{
    // Works on a copy; pointers below point into this copy, never into the template.
    PlistValue profile = templateProfile;
    if (!profile.isDictionary()) return std::nullopt;
    PlistValue* payload = firstElement(&profile, kProfileContentKey);
    PlistValue* defaults = dictionaryAt(firstElement(payload, kProfileContentKey), "DefaultsData");
    PlistValue* accessPoint = firstElement(defaults, "apns");
    // accessPoint non-null implies every earlier step, including payload, was found.
    if (!accessPoint) return std::nullopt;

    // Proxy and port are set or removed together; an empty host still counts as a host.
    const bool hasProxy = apn.host && apn.port != 0;
    // The code is written even when empty, unlike username and password.
    setOrRemove(*accessPoint, "apn", apn.code ? std::optional<PlistValue>(*apn.code) : std::nullopt);
    setOrRemove(*accessPoint, "password", textIfNotEmpty(apn.password));
    setOrRemove(*accessPoint, "username", textIfNotEmpty(apn.username));
    setOrRemove(*accessPoint, "proxy", hasProxy ? std::optional<PlistValue>(*apn.host) : std::nullopt);
    setOrRemove(*accessPoint, "proxyPort", hasProxy ? std::optional<PlistValue>(apn.port) : std::nullopt);

    // The description is the summary, else the proxy text, else the template's own description
    // stays.
    if (auto summary = textIfNotEmpty(apn.summary))
        profile.set(kProfileDescriptionKey, *summary);
    else if (auto proxy = proxyText(apn))
        profile.set(kProfileDescriptionKey, *proxy);
    setOrRemove(profile, kProfileDisplayNameKey, apn.code ? std::optional<PlistValue>(*apn.code) : std::nullopt);
    payload->set(kProfileUUIDKey, payloadUUID);
    profile.set(kProfileUUIDKey, apn.UUID());
    return profile;
}

std::optional<std::string> proxyText(const LTAPN& apn)
{
    if (!apn.host || apn.port == 0) return std::nullopt;
    return *apn.host + ":" + std::to_string(apn.port);
}

std::string detailText(LTAPN& apn)
{
    if (apn.summary && !apn.summary->empty()) return *apn.summary;
    if (auto proxy = proxyText(apn)) return *proxy;
    // substr returns the whole UUID when it is shorter than five characters.
    return apn.UUID().substr(0, 5);
}

std::string escapeHTML(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Each of the five characters becomes one reference, others pass through: a<b & "c" becomes
    // a&lt;b &amp; &quot;c&quot;.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string indexHTML(const std::vector<std::shared_ptr<LTAPN>>& entries, const std::string& prefix)
{
    std::string page =
        "<html><head><meta charset='utf-8'><title>iPhone APN Configuration Server</title><meta name='viewport' "
        "content='width=device-width, user-scalable=no'></head><body>\n"
        "<style>body,ul{font-family:'Helvetica';font-size:18px;margin:0;padding:0}ul{padding-left:15px}"
        "li{list-style:none;border-bottom:1px solid #ddd;padding:1em 0}a{color:#0091FF;text-decoration:none}"
        ".footer{font-size:13px;color:#ccc}</style>\n"
        "<ul>\n";
    for (const std::shared_ptr<LTAPN>& apn : entries) {
        // An entry read from a file may have no name; the page shows the platform's
        // rendering of a missing text.
        const std::string code = apn->code ? *apn->code : "(null)";
        // Each link points at prefix + "/configs/" + UUID + ".mobileconfig"; the name and detail
        // text are escaped for the page.
        page += "<li><a href=\"" + prefix + "/configs/" + apn->UUID() + ".mobileconfig\">" + escapeHTML(code) + " - " +
                escapeHTML(detailText(*apn)) + "</a></li>\n";
    }
    // The footer links back to this index page under the same prefix.
    page += "<li><small class='footer'>Powered by <a href='" + prefix + "/index.htm'>童窗视界</a></small></li>\n";
    page += "</ul></body></html>";
    return page;
}

} // namespace kv::shell
