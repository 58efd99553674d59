// What the access-point entries become: one configuration profile each, made from the
// template resource "apn.mobileconfig", and the list page "index.htm" that links them.
#pragma once

#include "Classes/shell/apn/LTAPN.h"
#include "Platform/Core/PropertyList.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::shell {

// Key paths of the template the builder writes into.
inline constexpr const char* kProfileContentKey = "PayloadContent";
inline constexpr const char* kProfileUUIDKey = "PayloadUUID";
inline constexpr const char* kProfileDescriptionKey = "PayloadDescription";
inline constexpr const char* kProfileDisplayNameKey = "PayloadDisplayName";

// The profile of `apn` made from `templateProfile`: every key of the template stays as
// it is except those the entry sets (its access point's "apn", "username", "password",
// "proxy" and "proxyPort", the payload's "PayloadUUID" = `payloadUUID`, and the
// profile's "PayloadDescription", "PayloadDisplayName" and "PayloadUUID"). Nothing when
// the template lacks the structure (root dictionary, "PayloadContent"[0] the payload,
// its "PayloadContent"[0]["DefaultsData"]["apns"][0] the access point).
std::optional<platform::PlistValue> profileFromTemplate(const platform::PlistValue& templateProfile, LTAPN& apn,
                                                        const std::string& payloadUUID);

// "host:port" when the entry has a proxy (a host, even an empty one, and a port other
// than 0); nothing otherwise.
std::optional<std::string> proxyText(const LTAPN& apn);
// The text the list page shows after an entry's name: its summary when not empty, else
// its proxy, else the first five characters of its UUID.
std::string detailText(LTAPN& apn);

// The text with & < > " ' written as character references.
std::string escapeHTML(std::string_view text);

// The list page: six parts joined by line feeds, none after the last. Its links begin with
// `prefix` (the server's "/<token>").
std::string indexHTML(const std::vector<std::shared_ptr<LTAPN>>& entries, const std::string& prefix);

} // namespace kv::shell
