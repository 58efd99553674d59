// Reads the video track of a local file (MP4, fragmented MP4 and whatever else FFmpeg
// opens) as packed RGB24 pictures: the first picture, turned upright by the track's
// display matrix, for lists; and every picture in order with its time for a player. A
// file cut short gives the pictures before the cut; a file that is not a video gives
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width × height × 3, rows packed
    int64_t timeMs = 0;       // from the track's start
};

// The rotation the track's display matrix asks for, clockwise, in 0, 90, 180 or 270.
int rotationOf(const std::string& path);

// The picture at time 0 (the first decodable one), upright; none when the file has no
// decodable video.
std::optional<Picture> firstPicture(const std::string& path);

// Turns a picture clockwise by 0, 90, 180 or 270 degrees (other values: unchanged).
Picture rotated(const Picture& p, int degrees);

class MovieReader {
public:
    // Opens the file's first video track; isOpen() tells whether that worked.
    explicit MovieReader(const std::string& path);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    bool isOpen() const;
    // Clockwise display rotation of the track; pictures come upright.
    int rotation() const;
    // The next picture in presentation order; none at the end or at a broken part.
    std::optional<Picture> next();
    // The track's length in milliseconds (the container's when the track gives none);
    // 0 when unknown.
    int64_t durationMs() const;
    // The time between two pictures by the track's frame rate (40 when it gives none).
    int64_t frameIntervalMs() const;
    // Moves to `ms` from the track's start: the next picture is the first one at or
    // after it (decoded from the key frame before it). false when the file cannot seek;
    // the reader then goes on from where it was.
    bool seek(int64_t ms);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace media
