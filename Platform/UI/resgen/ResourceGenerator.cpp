// Draws the application's pictures from the table in Platform/UI/resources, so no
// binary picture is kept in the repository. Usage:
//   kv_resgen <table> <output folder>
// The same table always gives the same pictures.
#include "GifWriter.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Each picture is drawn at twice its table size in points. The painter is scaled by this factor,
// and PNG names get the @2x suffix.
constexpr int kScale = 2;
constexpr int kMaxSide = 2048; // points; bigger is a typo in the table
// Face numbers run from 0 to 999, which matches the three digits that replace %03d.
constexpr int kMaxFaces = 1000;
// Animated faces: frames per face, each shown for this long by viewers that read delays.
constexpr int kFaceFrames = 4;
constexpr int kFaceFrameDelayCs = 30;

// Holds one table line: a file name, a kind, width and height in points, two colour columns and a
// text column. Some kinds reuse the colour columns for other values, such as a face range or a
// check's on/off state.
struct Row {
    QString file, kind;
    int w = 0, h = 0;
    QString c1, c2, text;
};

// The pixel size is rounded and kept at least 1, so even a tiny box yields a usable font.
QFont font(double pixels, bool bold = true)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    f.setBold(bold);
    return f;
}

// Reports through ok whether Qt parsed the text as a colour, so the caller decides what error to
// give.
QColor colour(const QString& text, bool* ok)
{
    QColor c = QColor::fromString(text);
    *ok = c.isValid();
    return c;
}

// A text of "-" stands for none, because a table column cannot be left empty.
void drawText(QPainter& p, const QRectF& r, const QString& text, const QColor& c)
{
    if (text.isEmpty() || text == "-")
        return;
    // The size is the smaller of 55% of the height and 80% of the width shared among the
    // characters. A 40 x 40 box with "AB" gives min(22, 16) = 16 pixels.
    double px = std::min(r.height() * 0.55, r.width() * 0.8 / std::max<qsizetype>(1, text.size()));
    p.setFont(font(px));
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

// Draws face n in a side x side square: a shaded disc, then two eyes, a mouth and optional cheeks.
void drawFace(QPainter& p, int n, double side)
{
    // Each face differs by eyes, mouth and cheeks chosen from its number.
    QRectF r(1, 1, side - 2, side - 2);
    QRadialGradient g(r.center() - QPointF(side * 0.15, side * 0.15), side * 0.7);
    g.setColorAt(0, QColor(0xFF, 0xE8, 0x6B));
    g.setColorAt(1, QColor(0xF7, 0xB5, 0x1E));
    p.setPen(QPen(QColor(0xC9, 0x85, 0x10), side / 30));
    p.setBrush(g);
    p.drawEllipse(r);
    // n selects one of five eye styles, six mouths and five cheek strengths, so 150 combinations
    // differ. For example, n = 37 gives eyes 2 (flat lines), mouth 1 and cheeks 1.
    int eyes = n % 5, mouth = (n / 5) % 6, cheeks = (n / 30) % 5;
    QColor ink(0x5A, 0x3A, 0x10);
    double ex = side * 0.32, ey = side * 0.4, er = side * 0.07;
    p.setPen(QPen(ink, side / 22, Qt::SolidLine, Qt::RoundCap));
    // Both eyes share the same style, mirrored about the vertical middle.
    for (double x : {ex, side - ex}) {
        switch (eyes) {
        case 0: p.setBrush(ink); p.drawEllipse(QPointF(x, ey), er, er); break;
        case 1: p.setBrush(Qt::NoBrush); p.drawArc(QRectF(x - er * 1.5, ey - er, er * 3, er * 2), 0, 180 * 16); break;
        case 2: p.drawLine(QPointF(x - er * 1.4, ey), QPointF(x + er * 1.4, ey)); break;
        case 3: p.setBrush(Qt::white); p.drawEllipse(QPointF(x, ey), er * 1.5, er * 1.8);
                p.setBrush(ink); p.drawEllipse(QPointF(x, ey + er * 0.4), er * 0.7, er * 0.7); break;
        default: p.setBrush(Qt::NoBrush); p.drawArc(QRectF(x - er * 1.5, ey - er, er * 3, er * 2), 180 * 16, 180 * 16); break;
        }
    }
    QRectF m(side * 0.3, side * 0.55, side * 0.4, side * 0.22);
    p.setBrush(Qt::NoBrush);
    switch (mouth) {
    case 0: p.drawArc(m, 200 * 16, 140 * 16); break;
    case 1: p.drawArc(m.translated(0, side * 0.1), 20 * 16, 140 * 16); break;
    case 2: p.drawLine(QPointF(m.left(), m.center().y()), QPointF(m.right(), m.center().y())); break;
    case 3: p.setBrush(QColor(0xB0, 0x30, 0x30)); p.drawEllipse(m.center(), side * 0.08, side * 0.1); break;
    // The chord's box is raised by 60% of the mouth's height, and its lower half (180 to 360
    // degrees) is filled to show an open mouth.
    case 4: p.setBrush(QColor(0xB0, 0x30, 0x30)); p.drawChord(m.adjusted(0, -m.height() * 0.6, 0, 0), 180 * 16, 180 * 16); break;
    default: {
        QPainterPath wave;
        wave.moveTo(m.left(), m.center().y());
        for (int i = 1; i <= 4; ++i)
            wave.lineTo(m.left() + m.width() * i / 4, m.center().y() + ((i % 2) ? -1 : 1) * side * 0.04);
        p.drawPath(wave);
    }
    }
    if (cheeks > 0) {
        // Blush opacity grows with the cheek value, from 40 for 1 up to 160 for 4; a value of 0
        // draws no cheeks.
        QColor blush(0xFF, 0x6E, 0x6E, 40 * cheeks);
        p.setPen(Qt::NoPen);
        p.setBrush(blush);
        p.drawEllipse(QPointF(side * 0.22, side * 0.6), side * 0.08, side * 0.05);
        p.drawEllipse(QPointF(side * 0.78, side * 0.6), side * 0.08, side * 0.05);
    }
}

// One frame of an animated face: the face rocks from side to side.
QImage animatedFaceFrame(int n, int frame, int side)
{
    // frame % 4 picks one of four tilts, so a looped animation goes from 12 straight back to -12.
    static const double kAngles[kFaceFrames] = {-12, -4, 4, 12};
    QImage img(side * kScale, side * kScale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kScale, kScale);
    // Translating, rotating and translating back turns the face about its centre instead of the
    // top-left corner.
    p.translate(side / 2.0, side / 2.0);
    p.rotate(kAngles[frame % kFaceFrames]);
    p.translate(-side / 2.0, -side / 2.0);
    drawFace(p, n, side);
    return img;
}

// A list row's background: the colour with a border, its corners rounded by its place
// in the list ("top", "middle", "bottom" or "single").
bool drawListRow(QPainter& p, const QRectF& r, const QColor& fill, const QColor& border, const QString& place)
{
    const double radius = 8;
    const bool roundTop = place == "top" || place == "single";
    const bool roundBottom = place == "bottom" || place == "single";
    // Any other place is refused, and drawRow reports that as a table error.
    if (!roundTop && !roundBottom && place != "middle")
        return false;
    // The half-point inset puts the 1-point border entirely inside the picture.
    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    // Square off the corners that join the next row.
    QPainterPath square;
    if (!roundTop)
        square.addRect(box.left(), box.top(), box.width(), radius);
    if (!roundBottom)
        square.addRect(box.left(), box.bottom() - radius, box.width(), radius);
    path = path.united(square);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // Simplifying merges the overlapping shapes into one outline, so the border is stroked only
    // around the outside.
    p.drawPath(path.simplified());
    return true;
}

// A tall page: a band in the colour with the title, then one card per entry with a round
// mark, a caption and its text. `text` is "title|caption=text|caption=text...".
void drawPoster(QPainter& p, const QRectF& r, const QColor& theme, const QColor& ink, const QString& text)
{
    // Empty parts are skipped, so "a||b" yields two parts.
    const QStringList parts = text.split('|', Qt::SkipEmptyParts);
    p.fillRect(r, QColor(0xF4, 0xF6, 0xF9));
    // The band takes a quarter of the height, up to 220 points.
    const double band = std::min(220.0, r.height() / 4);
    QLinearGradient g(r.topLeft(), QPointF(r.left(), band));
    g.setColorAt(0, theme.darker(115));
    g.setColorAt(1, theme);
    p.fillRect(QRectF(r.left(), r.top(), r.width(), band), g);
    if (!parts.isEmpty()) {
        p.setFont(font(std::min(28.0, r.width() * 0.8 / std::max<qsizetype>(1, parts[0].size()))));
        p.setPen(ink);
        p.drawText(QRectF(r.left(), band * 0.3, r.width(), band * 0.4), Qt::AlignCenter, parts[0]);
    }
    const int cards = static_cast<int>(parts.size()) - 1;
    if (cards <= 0)
        return;
    const double margin = 16;
    const double gap = 14;
    // The cards share the space below the band and margin, each at least 60 points tall. On an
    // 800-point page with a 200-point band and 3 cards, each is (800 - 200 - 16 - 42) / 3 = 180.67
    // points.
    const double cardHeight = std::max(60.0, (r.height() - band - margin - gap * cards) / cards);
    double y = band + margin;
    for (int i = 1; i <= cards; ++i) {
        // The caption is the text before the first '=' and the body is everything after it, so the
        // body may itself contain '='. A part without '=' gets an empty body.
        const QString caption = parts[i].section('=', 0, 0);
        const QString body = parts[i].section('=', 1);
        const QRectF card(margin, y, r.width() - 2 * margin, cardHeight);
        p.setPen(QPen(QColor(0xDD, 0xE1, 0xE6), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 10, 10);
        const double mark = std::min(44.0, cardHeight * 0.5);
        const QRectF circle(card.left() + 14, card.top() + 14, mark, mark);
        p.setPen(Qt::NoPen);
        p.setBrush(theme);
        p.drawEllipse(circle);
        // The round mark shows the caption's first character.
        drawText(p, circle, caption.left(1), ink);
        p.setFont(font(18));
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.drawText(QRectF(circle.right() + 12, circle.top(), card.width() - mark - 40, mark),
                   Qt::AlignLeft | Qt::AlignVCenter, caption);
        p.setFont(font(15, false));
        p.setPen(QColor(0x66, 0x66, 0x66));
        p.drawText(
            QRectF(card.left() + 14, circle.bottom() + 10, card.width() - 28, card.bottom() - circle.bottom() - 20),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, body);
        y += cardHeight + gap;
    }
}

// Parses both colours, makes a transparent 2x image and draws by kind. On false, error holds the
// reason. The painter ends when this function returns, before main saves img.
bool drawRow(const Row& row, QImage& img, QString* error)
{
    bool ok1 = true, ok2 = true;
    QColor c1 = colour(row.c1, &ok1);
    // c2 may hold a word instead of a colour: "-" for none, or "on"/"off" for a check's state.
    // These words give an invalid QColor without failing.
    QColor c2 = row.c2 == "-" || row.c2 == "on" || row.c2 == "off" ? QColor() : colour(row.c2, &ok2);
    if (!ok1 || !ok2) {
        *error = "bad colour";
        return false;
    }
    img = QImage(row.w * kScale, row.h * kScale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(kScale, kScale);
    QRectF r(0, 0, row.w, row.h);
    const QString& k = row.kind;
    if (k == "arrow") {
        // The pen width is a tenth of the picture's width, at least 2 points.
        p.setPen(QPen(c1, std::max(2.0, row.w / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        double cx = r.center().x(), cy = r.center().y(), s = row.h * 0.25;
        // The three points form a left-pointing chevron half the height tall.
        p.drawPolyline(QPolygonF({QPointF(cx + s * 0.5, cy - s), QPointF(cx - s * 0.5, cy), QPointF(cx + s * 0.5, cy + s)}));
    } else if (k == "menu") {
        // Three lines across the whole picture with round ends, evenly spaced from top to
        // bottom; the rest stays clear, so the bar shows between them.
        const double line = std::max(2.0, row.h / 8.0);
        p.setPen(QPen(c1, line, Qt::SolidLine, Qt::RoundCap));
        const double inset = line / 2 + 0.25;
        for (int i = 0; i < 3; ++i) {
            // With h = 16 the line is 2 thick and inset is 1.25, so the lines fall at y = 1.25, 8
            // and 14.75 and their round caps stay inside the picture.
            const double y = inset + (row.h - 2 * inset) * i / 2.0;
            p.drawLine(QPointF(inset, y), QPointF(row.w - inset, y));
        }
    } else if (k == "button" || k == "field") {
        p.setPen(QPen(c2, 1));
        p.setBrush(c1);
        // The half-point inset keeps the 1-point border in c2 from being cut at the edges.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    } else if (k == "icon") {
        p.setPen(Qt::NoPen);
        p.setBrush(c1);
        // The corner radius is 20% of the shorter side.
        p.drawRoundedRect(r, std::min(row.w, row.h) * 0.2, std::min(row.w, row.h) * 0.2);
        drawText(p, r, row.text, c2);
    } else if (k == "round") {
        p.setPen(Qt::NoPen);
        p.setBrush(c1);
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        drawText(p, r, row.text, c2);
    } else if (k == "frame") {
        // Laid over a picture: only the corners and the rim are drawn, the round middle
        // stays clear so the picture shows through.
        QPainterPath corners;
        corners.addRect(r);
        QPainterPath circle;
        circle.addEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(Qt::NoPen);
        p.setBrush(c1);
        // The full square minus the inscribed ellipse leaves only the four corners filled.
        p.drawPath(corners.subtracted(circle));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c2, 1));
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    } else if (k == "play") {
        // A play mark that shows on any picture: a see-through dark disc darkens a bright
        // picture under it, and its white rim and triangle stand out on a black one.
        const double side = std::min(row.w, row.h);
        // The disc is the largest centred circle, inset 1 point so its rim is not clipped.
        const QRectF disc(r.center().x() - side / 2 + 1, r.center().y() - side / 2 + 1, side - 2, side - 2);
        p.setPen(QPen(c2, std::max(1.5, side / 20)));
        p.setBrush(c1);
        p.drawEllipse(disc);
        // The triangle's weight sits a little right of the middle, as the eye expects.
        const double t = side * 0.36, cx = r.center().x() + side * 0.05, cy = r.center().y();
        QPainterPath triangle;
        triangle.moveTo(cx - t * 0.45, cy - t / 2);
        triangle.lineTo(cx + t * 0.55, cy);
        triangle.lineTo(cx - t * 0.45, cy + t / 2);
        triangle.closeSubpath();
        p.setPen(QPen(c2, side / 25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(c2);
        p.drawPath(triangle);
    } else if (k == "camera") {
        // A picture that stands for a camera without saying anything: the colour across the
        // whole picture (it fills a thumbnail's place) and a video camera in the second
        // colour, its body and its lens in one piece. The body is centred: a play mark laid
        // over the picture's middle sits in it.
        p.fillRect(r, c1);
        // The body is 36% of the height tall and 1.35 times as wide. The lens cone adds 60% of the
        // body height on the right, so the whole mark leans right while the body stays centred.
        const double h = row.h * 0.36, w = h * 1.35;
        const double lens = h * 0.6;
        const double left = r.center().x() - w / 2, top = r.center().y() - h / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(c2);
        p.drawRoundedRect(QRectF(left, top, w, h), h * 0.18, h * 0.18);
        QPainterPath cone;
        // The cone starts 1 point inside the body, so no gap shows at the seam.
        cone.moveTo(left + w - 1, r.center().y() - h * 0.16);
        cone.lineTo(left + w + lens, top + h * 0.06);
        cone.lineTo(left + w + lens, top + h * 0.94);
        cone.lineTo(left + w - 1, r.center().y() + h * 0.16);
        cone.closeSubpath();
        p.drawPath(cone);
    } else if (k == "gradient") {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, c1);
        g.setColorAt(1, c2);
        p.fillRect(r, g);
    } else if (k == "bar") {
        p.fillRect(r, c1);
        // Draws a stripe of c2 across the middle tenth of the height.
        p.fillRect(QRectF(0, row.h * 0.45, row.w, row.h * 0.1), c2);
    } else if (k == "row") {
        if (!drawListRow(p, r, c1, c2, row.text)) {
            *error = "a row's place is top, middle, bottom or single";
            return false;
        }
    } else if (k == "poster") {
        drawPoster(p, r, c1, c2, row.text);
    } else if (k == "check") {
        p.setPen(QPen(c1, 1.5));
        // "on" gives a filled box with a white tick; any other value gives a white box.
        p.setBrush(row.c2 == "on" ? c1 : QColor(Qt::white));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
        if (row.c2 == "on") {
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(row.w * 0.25, row.h * 0.5), QPointF(row.w * 0.43, row.h * 0.7),
                                      QPointF(row.w * 0.75, row.h * 0.3)}));
        }
    } else {
        *error = "unknown kind " + k;
        return false;
    }
    return true;
}

// A shutter's click: two short bursts of noise, each fading fast, as a WAV file of
// 16-bit mono samples. The noise comes from a fixed generator, so the file is always
// the same.
QByteArray shutterWav(int milliseconds)
{
    // The rate is 22050 samples per second, and count = 22050 * ms / 1000, so 100 ms gives 2205
    // samples.
    constexpr int kRate = 22050;
    const int count = kRate * milliseconds / 1000;
    QByteArray pcm;
    pcm.reserve(count * 2);
    uint32_t seed = 0x2545F491u;
    for (int i = 0; i < count; ++i) {
        // A linear congruential step from a fixed seed, so every run produces the same samples.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the state map to a value in [-1, 1).
        const double noise = static_cast<double>(seed >> 8) / double(1u << 24) * 2.0 - 1.0;
        const double t = double(i) / kRate;
        // The second burst starts halfway through, at 70% strength and with a faster decay.
        const double second = t - milliseconds / 2000.0; // the second blade
        const double envelope = std::exp(-t * 90.0) + (second > 0 ? 0.7 * std::exp(-second * 110.0) : 0.0);
        // Clamping keeps the sum of both bursts within range, and scaling to 30000 stays below
        // 32767, the largest 16-bit sample.
        const auto v = static_cast<int16_t>(std::lround(std::clamp(noise * envelope, -1.0, 1.0) * 30000));
        pcm.append(static_cast<char>(v & 0xFF));
        pcm.append(static_cast<char>((v >> 8) & 0xFF));
    }
    auto le32 = [](QByteArray& b, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b.append(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    auto le16 = [](QByteArray& b, uint16_t v) {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>(v >> 8));
    };
    QByteArray wav("RIFF");
    // The RIFF size counts everything after this field: 4 (WAVE) + 24 (fmt chunk) + 8 (data
    // header) + data, that is 36 + data.
    le32(wav, static_cast<uint32_t>(36 + pcm.size()));
    wav.append("WAVEfmt ");
    le32(wav, 16);
    le16(wav, 1); // PCM
    le16(wav, 1); // mono
    le32(wav, kRate);
    // The byte rate is 22050 samples of 2 bytes each per second.
    le32(wav, kRate * 2);
    // Each sample frame is 2 bytes, with 16 bits per sample.
    le16(wav, 2);
    le16(wav, 16);
    wav.append("data");
    le32(wav, static_cast<uint32_t>(pcm.size()));
    wav.append(pcm);
    return wav;
}

// Prints the table line (0 for setup problems) and returns exit code 1.
int fail(int line, const QString& why)
{
    std::fprintf(stderr, "kv_resgen: line %d: %s\n", line, qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs a GUI application object before fonts can be used to draw text.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_resgen <table> <output folder>\n");
        return 2;
    }
    QFile table(QString::fromLocal8Bit(argv[1]));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(0, "cannot read the table");
    QDir out(QString::fromLocal8Bit(argv[2]));
    // mkpath(".") makes the folder and any missing parents.
    if (!out.mkpath("."))
        return fail(0, "cannot make the output folder");
    QTextStream in(&table);
    int lineNo = 0, written = 0;
    while (!in.atEnd()) {
        QString line = in.readLine();
        ++lineNo;
        // Blank lines and lines starting with '#' are skipped but still counted, so error line
        // numbers match the file.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        // Columns are split on any run of whitespace, so no column can hold a space, and exactly 7
        // are required.
        QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (f.size() != 7)
            return fail(lineNo, "expected 7 columns");
        Row row;
        bool okW = false, okH = false;
        row.file = f[0];
        row.kind = f[1];
        row.w = f[2].toInt(&okW);
        row.h = f[3].toInt(&okH);
        row.c1 = f[4];
        row.c2 = f[5];
        row.text = f[6];
        // Every kind needs both sizes in the range 1..2048, even kinds that do not use h.
        if (!okW || !okH || row.w < 1 || row.h < 1 || row.w > kMaxSide || row.h > kMaxSide)
            return fail(lineNo, "size out of range");
        const bool animated = row.kind == "animated";
        const bool sound = row.kind == "shutter";
        // The required suffix depends on the kind: animated needs .gif, shutter needs .wav, and
        // every other kind needs .png.
        const char* suffix = animated ? ".gif" : sound ? ".wav" : ".png";
        // The name must be a plain file in the output folder, with no slash and no leading dot.
        if (row.file.contains('/') || row.file.startsWith('.') || !row.file.endsWith(suffix))
            return fail(lineNo, "bad file name");
        if (sound) {
            // For a shutter, the width column is the sound's length in milliseconds.
            const QByteArray bytes = shutterWav(row.w);
            QFile file(out.filePath(row.file));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return fail(lineNo, "cannot write " + row.file);
            ++written;
            continue;
        }
        // Drops the 4-character suffix, leaving the name pattern or base.
        QString base = row.file.left(row.file.size() - 4);
        if (row.kind == "faces" || animated) {
            bool okA = false, okB = false;
            int first = row.c1.toInt(&okA), last = row.c2.toInt(&okB);
            // For faces, c1 and c2 are the first and last numbers, with 0 <= first <= last <= 999,
            // and the name must contain %03d.
            if (!okA || !okB || first < 0 || last < first || last >= kMaxFaces || !base.contains("%03d"))
                return fail(lineNo, "bad face range");
            for (int n = first; n <= last; ++n) {
                QString name = base;
                // n = 7 with "face_%03d" gives face_007.
                name.replace("%03d", QStringLiteral("%1").arg(n, 3, 10, QChar('0')));
                bool ok;
                if (animated) {
                    std::vector<QImage> frames;
                    for (int k = 0; k < kFaceFrames; ++k)
                        frames.push_back(animatedFaceFrame(n, k, row.w));
                    const QByteArray bytes = resgen::encodeAnimatedGif(frames, kFaceFrameDelayCs);
                    QFile file(out.filePath(name + ".gif"));
                    ok = !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
                } else {
                    QImage img(row.w * kScale, row.h * kScale, QImage::Format_ARGB32_Premultiplied);
                    img.fill(Qt::transparent);
                    {
                        QPainter p(&img);
                        p.setRenderHint(QPainter::Antialiasing);
                        p.scale(kScale, kScale);
                        drawFace(p, n, row.w);
                    }
                    // Static faces are saved with an @2x.png suffix, while animated faces get a
                    // plain .gif.
                    ok = img.save(out.filePath(name + "@2x.png"), "PNG");
                }
                if (!ok)
                    return fail(lineNo, "cannot write " + name);
                ++written;
            }
            continue;
        }
        QImage img;
        QString error;
        // Any bad row stops the whole run with exit code 1, and pictures already written stay in
        // place.
        if (!drawRow(row, img, &error))
            return fail(lineNo, error);
        if (!img.save(out.filePath(base + "@2x.png"), "PNG"))
            return fail(lineNo, "cannot write " + row.file);
        ++written;
    }
    // The count includes every file written, sounds as well.
    std::printf("kv_resgen: %d pictures\n", written);
    return 0;
}
