// A picture as a phone's camera makes one, for the tests and benches that decode, encode,
// scale or draw photos: detail in every part (a gradient with noise), which is what makes
// a PNG or a JPEG slow to code, and with `shapes` a few discs and bars, each seed its own.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdint>

namespace kvtest {

inline QImage photoLike(int width, int height, uint32_t seed = 12345, bool shapes = false)
{
    QImage picture(width, height, QImage::Format_RGB32);
    uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 31);
            line[x] = qRgb((x * 255 / width + n) & 255, (y * 255 / height + n) & 255, ((x + y) / 7 + n) & 255);
        }
    }
    if (!shapes)
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t k = seed * 7 + i * 13;
        painter.setBrush(QColor::fromHsv(static_cast<int>(k * 37 % 360), 150, 230, 200));
        const int w = width / 4 + static_cast<int>(k % 5) * width / 20;
        const int h = height / 4 + static_cast<int>(k % 3) * height / 12;
        const int x = static_cast<int>(k * 53 % static_cast<uint32_t>(width - w / 2));
        const int y = static_cast<int>(k * 29 % static_cast<uint32_t>(height - h / 2));
        if (i % 2)
            painter.drawRect(x, y, w, h / 3);
        else
            painter.drawEllipse(x, y, w, h);
    }
    return picture;
}

} // namespace kvtest
