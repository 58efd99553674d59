// The time-line marker of the local file list: a short line, a ring, and a line down
// to the bottom of the row.
#pragma once

#include "Platform/UI/View.h"

#include <QString>

namespace kv {

class LLineView : public ui::View {
public:
    explicit LLineView(const QRectF& frame = {}, ui::View* parent = nullptr);

    bool showsTopPart() const { return m_showsTopPart; }
    void setShowsTopPart(bool on);
    double lineHeight() const { return m_lineHeight; }
    void setLineHeight(double h);
    QString text() const { return m_text; }
    void setText(const QString& t);

    // The strokes as drawn for an area (view coordinates); the drawing uses exactly these.
    struct Marker {
        QLineF top;
        QRectF ring;
        QLineF bottom;
    };
    static Marker markerFor(const QRectF& area);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    bool m_showsTopPart = false;
    double m_lineHeight = 0;
    QString m_text;
};

} // namespace kv
