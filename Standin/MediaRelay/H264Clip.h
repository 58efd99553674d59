// An H.264 elementary stream (Annex B) split into access units, as the
// stand-in media relay streams it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct AccessUnit {
    std::string data;  // NAL units with their start codes, as in the file
    bool key = false;  // holds an IDR slice
};

struct H264Clip {
    std::vector<AccessUnit> units;
    uint16_t width = 0;   // from the first sequence parameter set (0 when unreadable)
    uint16_t height = 0;

    // Splits `annexB` into access units; nothing when it holds no slice.
    static std::optional<H264Clip> fromAnnexB(const std::string& annexB);
    // Reads a file of at most 64 MiB; nothing when unreadable or empty.
    static std::optional<H264Clip> load(const std::string& path);
};

// Picture size from a sequence parameter set NAL unit (header byte included,
// emulation prevention bytes still in); nothing when the unit is cut short.
std::optional<std::pair<uint16_t, uint16_t>> spsPictureSize(const std::string& nal);

}  // namespace standin
