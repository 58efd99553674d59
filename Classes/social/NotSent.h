// What the chat and moment screens say of a write the session did not take in (it has no
// account to send it for: none was ever signed in on this phone): the write is neither
// stored nor shown as sent.
#pragma once

#include <QString>

namespace kv::social {

inline const QString kNotSentText = QStringLiteral("尚未登录，未能发送");

} // namespace kv::social
