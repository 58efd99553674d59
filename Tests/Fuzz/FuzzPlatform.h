// Set-up of the targets over the platform layer: its log silenced (a run would print
// every refusal), and a data root of their own for those that read files there.
#pragma once

#include <string_view>

#include "FuzzTempDir.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

namespace kvfuzz {

inline void quietLog()
{
    platform::setLogSink([](platform::LogLevel, std::string_view, std::string_view) {});
}

inline void privateDataRoot()
{
    quietLog();
    platform::Paths::setDataRoot(tempDir());
}

}  // namespace kvfuzz
