/*
 * Encodes a list of same-sized QImages into one GIF89a byte string. The string holds a header with
 * a fixed 256-entry global palette, a looping extension, and then, for each frame, a graphic
 * control block, an image descriptor and LZW data. Each frame's pixels are first mapped to palette
 * indexes: 0 for pixels under half alpha, 1..252 for the colour cube. writeLzw then compresses
 * that index stream and passes variable-width codes to CodeWriter, which packs them into bytes and
 * 255-byte sub-blocks. CodeWriter keeps partial bits between writes, so finish must follow the
 * last code.
 */
#include "GifWriter.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace resgen {

namespace {

// Palette: index 0 is transparent, then a 6 x 7 x 6 cube of red, green and blue levels.
constexpr int kRedLevels = 6, kGreenLevels = 7, kBlueLevels = 6;
constexpr int kMinCodeSize = 8;
constexpr int kClearCode = 1 << kMinCodeSize;
constexpr int kEndCode = kClearCode + 1;
constexpr int kMaxCode = 4096;

// Maps a 0..255 channel to the nearest of `levels` steps; with 7 levels, 100 gives round(600 /
// 255) = round(2.35) = 2.
int level(int value, int levels)
{
    return static_cast<int>(std::lround(value * (levels - 1) / 255.0));
}

// Inverse of level, so the palette holds the colour each step stands for: step 2 of 7 gives
// round(2 * 255 / 6) = 85.
int levelValue(int index, int levels)
{
    return static_cast<int>(std::lround(index * 255.0 / (levels - 1)));
}

// Writes a little-endian 16-bit field, the byte order GIF uses for sizes and delays; only the low
// 16 bits of v are kept.
void put16(QByteArray& out, int v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

// Codes of variable width, least significant bit first, in sub-blocks of 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(QByteArray& out) : m_out(out) {}

    // Places the code above the bits still pending, then emits whole bytes. Widths are at most 12
    // and fewer than 8 bits are pending on entry, so no more than 19 bits are ever held in m_bits.
    void write(int code, int width)
    {
        m_bits |= static_cast<std::uint32_t>(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            byte(static_cast<char>(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    // Emits any partial byte (its high bits zero), then the last short sub-block, then the
    // zero-length block that ends the image data.
    void finish()
    {
        if (m_count > 0)
            byte(static_cast<char>(m_bits & 0xFF));
        flushBlock();
        m_out.append('\0');
    }

private:
    void byte(char b)
    {
        m_block.append(b);
        if (m_block.size() == 255)
            flushBlock();
    }
    // Each sub-block is a length byte followed by up to 255 data bytes. An empty block is never
    // written here, because a zero length would end the data early.
    void flushBlock()
    {
        if (m_block.isEmpty())
            return;
        m_out.append(static_cast<char>(m_block.size()));
        m_out.append(m_block);
        m_block.clear();
    }

    QByteArray& m_out;
    QByteArray m_block;
    std::uint32_t m_bits = 0;
    int m_count = 0;
};

// Each dictionary key packs a prefix code (up to 4095) above the next 8-bit pixel, so one 32-bit
// key names each string. New codes start at 258 with a width of 9; once code 512 is assigned, next
// is 513 and the width becomes 10. When 4096 codes exist, a clear code resets the table and the
// width instead of adding an entry. An empty pixel list yields only the clear and end codes.
void writeLzw(QByteArray& out, const std::vector<std::uint8_t>& pixels)
{
    out.append(static_cast<char>(kMinCodeSize));
    CodeWriter w(out);
    std::unordered_map<std::uint32_t, int> dict;
    int next = kEndCode + 1;
    int width = kMinCodeSize + 1;
    w.write(kClearCode, width);
    int prefix = pixels.empty() ? 0 : pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixels[i];
        auto it = dict.find(key);
        if (it != dict.end()) {
            prefix = it->second;
            continue;
        }
        w.write(prefix, width);
        if (next < kMaxCode) {
            dict.emplace(key, next++);
            // The reader adds its entry one code later, so it widens once `next` has
            // passed the current width's range.
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            w.write(kClearCode, width);
            dict.clear();
            next = kEndCode + 1;
            width = kMinCodeSize + 1;
        }
        // The pixel that broke the match starts the next string.
        prefix = pixels[i];
    }
    if (!pixels.empty())
        w.write(prefix, width);
    w.write(kEndCode, width);
    w.finish();
}

} // namespace

QByteArray encodeAnimatedGif(const std::vector<QImage>& frames, int delayCentiseconds)
{
    if (frames.empty())
        return {};
    // GIF stores the width and height in 16 bits, so an empty or larger size gives an empty
    // result, as do frames of differing size.
    const QSize size = frames.front().size();
    if (size.isEmpty() || size.width() > 0xFFFF || size.height() > 0xFFFF)
        return {};
    for (const QImage& f : frames) {
        if (f.size() != size)
            return {};
    }

    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    out.append(static_cast<char>(0xF7)); // global table of 256 entries, 8-bit colour
    out.append('\0');                    // background: the transparent entry
    out.append('\0');                    // square pixels
    int entries = 1;
    // Entry 0 is black; it is the entry the graphic control blocks mark as transparent.
    out.append(QByteArray(3, '\0'));
    for (int r = 0; r < kRedLevels; ++r) {
        for (int g = 0; g < kGreenLevels; ++g) {
            for (int b = 0; b < kBlueLevels; ++b) {
                out.append(static_cast<char>(levelValue(r, kRedLevels)));
                out.append(static_cast<char>(levelValue(g, kGreenLevels)));
                out.append(static_cast<char>(levelValue(b, kBlueLevels)));
                ++entries;
            }
        }
    }
    // The 6 * 7 * 6 = 252 cube entries plus entry 0 make 253, and the last 3 are zero-filled to
    // reach the 256 the header declares.
    out.append(QByteArray((256 - entries) * 3, '\0'));

    // Application extension: loop forever.
    out.append("\x21\xFF\x0B", 3);
    out.append("NETSCAPE2.0");
    out.append("\x03\x01", 2);
    put16(out, 0);
    out.append('\0');

    for (const QImage& frame : frames) {
        // Converting to non-premultiplied ARGB32 makes the red, green and blue read as true colour
        // values even where alpha is partial.
        const QImage img = frame.convertToFormat(QImage::Format_ARGB32);
        std::vector<std::uint8_t> pixels;
        pixels.reserve(static_cast<std::size_t>(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = row[x];
                if (qAlpha(p) < 128) {
                    pixels.push_back(0);
                    continue;
                }
                // Example: (200, 100, 50) gives levels 4, 2 and 1, so the index is 1 + 4 * 42 + 2
                // * 6 + 1 = 182. The largest index is 1 + 5 * 42 + 6 * 6 + 5 = 252, so index 0
                // stays free for transparency.
                const int index = 1 + level(qRed(p), kRedLevels) * kGreenLevels * kBlueLevels +
                                  level(qGreen(p), kGreenLevels) * kBlueLevels + level(qBlue(p), kBlueLevels);
                pixels.push_back(static_cast<std::uint8_t>(index));
            }
        }
        // Graphic control: restore to background after the frame, entry 0 transparent.
        out.append("\x21\xF9\x04", 3);
        out.append(static_cast<char>((2 << 2) | 1));
        // The delay is in hundredths of a second and is the same for every frame.
        put16(out, delayCentiseconds);
        out.append('\0');
        out.append('\0');
        // Image descriptor: the whole screen, the global palette.
        out.append('\x2C');
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        // No local palette and no interlacing, so the indexes refer to the global table.
        out.append('\0');
        writeLzw(out, pixels);
    }
    out.append('\x3B');
    return out;
}

} // namespace resgen
