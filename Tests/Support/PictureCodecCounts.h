// The pictures' codec counted while a test watches (model::setPictureCodecObserverForTesting):
// its decodes and its encodes, each by where they ran, the main thread or another. One at
// a time: it installs the process's one observer and takes it away when it goes.
#pragma once

#include "Classes/model/Image.h"
#include "Tests/Support/DecodeCounts.h"

namespace kvtest {

class PictureCodecCounts {
public:
    PictureCodecCounts()
    {
        kv::model::setPictureCodecObserverForTesting(
            [decodes = m_decodes.tracker(), encodes = m_encodes.tracker()](kv::model::PictureCodecWork work) {
                const bool decode = work == kv::model::PictureCodecWork::Decode;
                const auto& tracker = decode ? decodes : encodes;
                tracker->began(decode ? "decode" : "encode");
                tracker->ended();
            });
    }
    ~PictureCodecCounts() { kv::model::setPictureCodecObserverForTesting({}); }
    PictureCodecCounts(const PictureCodecCounts&) = delete;
    PictureCodecCounts& operator=(const PictureCodecCounts&) = delete;

    const DecodeCounts& decodes() const { return m_decodes; }
    const DecodeCounts& encodes() const { return m_encodes; }

private:
    struct Counts : DecodeCounts {
        using DecodeCounts::tracker;
    };
    Counts m_decodes;
    Counts m_encodes;
};

} // namespace kvtest
