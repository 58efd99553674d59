// The web service's records of a moment and of a comment on it, as the feed's tests hand them
// to the stand-in.
#pragma once

#include "Platform/Core/Crypto.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kv::social::test {

// Builds one moment record as a JSON object: the index goes in as a decimal string and the title
// is base64-encoded, while the sender and send time are passed through unchanged.
inline nlohmann::json momentRecord(int index, const std::string& title, const std::string& sendtime,
                                   nlohmann::json photoUrls, const std::string& sender = "17",
                                   const std::string& senderName = "张老师")
{
    // Likes and comments start as empty arrays, and callers add entries afterwards. The school,
    // class and sender photo are empty strings, and range is "0".
    return {{"index", std::to_string(index)},
            {"theme", platform::base64Encode(title)},
            {"photourl", std::move(photoUrls)},
            {"sender_user_index", sender},
            {"sender_user_name", senderName},
            {"sender_user_photo", ""},
            {"sendtime", sendtime},
            {"support", nlohmann::json::array()},
            {"discuss", nlohmann::json::array()},
            {"school_index", ""},
            {"class_index", ""},
            {"range", "0"}};
}

// Builds one comment record, shaped for a moment record's "discuss" array.
inline nlohmann::json commentRecord(int index, const std::string& sender, const std::string& name,
                                    const std::string& content, const std::string& sendtime)
{
    // Only the content is base64-encoded; the receiver name and the sender photo URL are left
    // empty.
    return {{"index", std::to_string(index)},
            {"discuss_content", platform::base64Encode(content)},
            {"discuss_senduser_index", sender},
            {"discuss_senduser_name", name},
            {"discuss_senduser_photourl", ""},
            {"discuss_receiver_name", ""},
            {"sendtime", sendtime}};
}

} // namespace kv::social::test
