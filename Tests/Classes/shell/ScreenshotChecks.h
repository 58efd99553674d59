// Checks of a screen's picture: texts drawn with real glyphs, items not blank.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTextLayout>

namespace kv::shell::test {

// True when shaping `text` in `font` (with the font fallback the screen gets) finds a
// glyph for every character.
inline bool drawnWithRealGlyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) return false;
        }
    }
    return true;
}

// Colours inside `frame` (in points) of a picture taken at two pixels a point.
inline int distinctColours(const QImage& shot, const QRectF& frame)
{
    const QRect r = QRect(QPoint(static_cast<int>(frame.left() * 2), static_cast<int>(frame.top() * 2)),
                          QPoint(static_cast<int>(frame.right() * 2) - 1, static_cast<int>(frame.bottom() * 2) - 1))
                        .intersected(shot.rect());
    QSet<QRgb> colours;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            colours.insert(shot.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

} // namespace kv::shell::test
