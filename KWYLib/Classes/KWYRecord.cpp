// The flat API of local recording: a key frame asked of the device, then the
// recorder of the single-stream path, or in render mode the render-mode
// recorder fed by the render that plays the resource.
#include <cstdio>
#include <mutex>
#include <string>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/KWYSDKInternal.h"
#include "KWYLib/Classes/Record/CRMedia.h"
#include "KWYLib/Classes/Video/StreamSetup.h"

using namespace omtx2_sdk;

namespace {

struct RecordState {
    std::mutex mutex;           // serialises the start and stop of recordings; guards the members
    CRMedia* single = nullptr;  // the single-stream recorder, made by the first recording and kept
    // The resource whose render feeds the render-mode recorder. The render
    // itself is looked up again, since KWY_StopVideo may have deleted it.
    TPUResourceInfo* renderRes = nullptr;
};

RecordState& Record()
{
    static RecordState* s = new RecordState;  // lives as long as the process, like its recorders
    return *s;
}

void StopRenderRecording(RecordState& r)
{
    if (r.renderRes) {
        SdkSetRenderRecord(r.renderRes, false);
        r.renderRes = nullptr;
    }
    if (CRMedia* recorder = CRMedia::Instance()) {
        recorder->StopRecord();
    }
}

}  // namespace

int KWY_StartRecordLocal(TPUResourceInfo* pRes, const char* pszPath)
{
    RecordState& r = Record();
    std::lock_guard lock(r.mutex);
    if (CCU_NC* nc = CCU_NC::Instance(); nc && pRes) {
        const int key = StartKeyFrame(*nc, pRes, "REALTIME");
        std::printf("\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>获取关键帧---%d<<<<<<<<<<<<<<<<<<<<<<\n", key);
    }
    const std::string path = pszPath ? pszPath : "";
    if (SdkRenderMode()) {
        StopRenderRecording(r);
        // Made before any receiver can ask for it.
        CRMedia* recorder = CRMedia::GetInstance();
        if (!pRes || !SdkSetRenderRecord(pRes, true)) {
            return 0;  // no render plays it: nothing to record
        }
        r.renderRes = pRes;
        recorder->SetRecordVideo(pRes);
        const int started = recorder->StartRecord(path);
        if (started != 0) {
            SdkSetRenderRecord(pRes, false);
            r.renderRes = nullptr;
        }
        return started;
    }
    if (!r.single) {
        r.single = new CRMedia;
        SdkSetStreamFrameSink(r.single);
    }
    r.single->SetRecordVideo(pRes);
    return r.single->StartRecord(path);
}

int KWY_StopRecordLocal()
{
    RecordState& r = Record();
    std::lock_guard lock(r.mutex);
    if (SdkRenderMode()) {
        StopRenderRecording(r);
    } else if (r.single) {
        r.single->StopRecord();
    }
    return 0;
}

namespace omtx2_sdk {

CRMedia* SdkStreamRecorder()
{
    RecordState& r = Record();
    std::lock_guard lock(r.mutex);
    return r.single;
}

}  // namespace omtx2_sdk
