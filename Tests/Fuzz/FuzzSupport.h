// Small pieces the fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvfuzz {

// Takes length-prefixed pieces off the front of an input: one byte gives the length
// of the next piece (255: the rest). The last piece takes what remains.
class Pieces {
public:
    Pieces(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}
    bool empty() const { return n_ == 0; }
    std::string_view next()
    {
        if (n_ == 0) return {};
        size_t len = static_cast<uint8_t>(p_[0]);
        ++p_;
        --n_;
        if (len == 255 || len > n_) len = n_;
        std::string_view piece(p_, len);
        p_ += len;
        n_ -= len;
        return piece;
    }
    uint8_t byte()
    {
        if (n_ == 0) return 0;
        const uint8_t b = static_cast<uint8_t>(p_[0]);
        ++p_;
        --n_;
        return b;
    }
    std::string_view rest()
    {
        std::string_view r(p_, n_);
        p_ += n_;
        n_ = 0;
        return r;
    }

private:
    const char* p_;
    size_t n_;
};

inline std::string text(const uint8_t* data, size_t size)
{
    return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

}  // namespace kvfuzz
