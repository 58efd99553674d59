// The SDK's debug trace of platform requests and responses. Off by default:
// nothing is formatted or written until a sink is installed. Documents pass
// through MaskPlatformXml first, so tokens, credentials and request or
// response data never reach the trace.
#pragma once

#include <string>

namespace omtx2_sdk {

using SdkDebugSink = void (*)(const char* line, void* user);

// Installs (or, with none, removes) the sink. Process-wide.
void SetSdkDebugSink(SdkDebugSink sink, void* user);
bool SdkDebugEnabled();
// Writes one line to the sink, if any.
void SdkDebugLine(const std::string& line);

// The document with every attribute value replaced by "***" except the
// structural ones (Type, OptID, Idx, Error, SPError, Setable, Prio, OType,
// CType, Stream, Level), and every non-blank element text replaced by "***".
std::string MaskPlatformXml(const std::string& text);

}  // namespace omtx2_sdk
