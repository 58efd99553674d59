// What the parts of the flat API share with the API layer's own state
// (KWYSDK.cpp); not for callers of the SDK.
#pragma once

#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

class CRMedia;

// Whether KWY_Init chose render mode.
bool SdkRenderMode();
// Sets the record flag of the render that plays res (under the render-list
// mutex); false when no render plays it.
bool SdkSetRenderRecord(TPUResourceInfo* res, bool record);
// Where the single-stream receive thread hands every received frame (null: nowhere).
void SdkSetStreamFrameSink(IVideoFrameSink* sink);
// Closes the channel of a call (no operation of the API does), so no login outlives it.
void SdkCloseCall();
// The single-stream recorder; null before the first recording.
CRMedia* SdkStreamRecorder();

}  // namespace omtx2_sdk
