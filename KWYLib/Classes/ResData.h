// Per-resource stream data: the open media data-channel handle while a
// stream of the resource runs. The class alone tells the kind.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

class TResData {
public:
    TResData() = default;
    virtual ~TResData() = default;
    TResData(const TResData&) = default;
    TResData& operator=(const TResData&) = default;

    bool bReserved = false;
    void* hDTC = nullptr;  // media data-channel handle; none when no stream runs
    // The sender's empty frame came while hDTC connected (a download then
    // has its whole file: nothing came before it).
    bool bEmptyFrameSeen = false;
};

class TIVData : public TResData {
public:
    uintptr_t uReserved = 0;
};
class TIAData : public TResData {};
class TOAData : public TResData {};
class TPTZData : public TResData {};
class TStroageData : public TResData {};

}  // namespace omtx2_sdk
