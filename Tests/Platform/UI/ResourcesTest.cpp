#include "Platform/UI/Image.h"
#include "Platform/UI/Strings.h"
#include "UiTestSupport.h"

#include <QImageReader>
#include <QPainter>
#include <QSet>

namespace {

TEST(StringTable, ParsesTheTableFormat)
{
    struct Case {
        std::string text;
        bool ok;
        size_t entries;
    };
    const std::vector<Case> cases = {
        {"", true, 0},
        {"\"a\" = \"b\";", true, 1},
        {"/* c */ \"a\" = \"甲\"; // x\n\"b\"=\"q\\\"uote\\n\";", true, 2},
        {"\xEF\xBB\xBF\"a\" = \"b\";", true, 1},
        {"\"a\" = \"b\"", false, 0},        // no semicolon
        {"\"a\" \"b\";", false, 0},          // no equals sign
        {"\"a\" = \"b;", false, 0},          // unterminated
        {"\"a\" = \"b\\x\";", false, 0},     // unknown escape
        {"a = \"b\";", false, 0},            // unquoted key
        {"\"a\" = \"b\\", false, 0},         // escape at the very end
    };
    for (const Case& c : cases) {
        auto r = ui::parseStringTable(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(r->size(), c.entries) << c.text;
        }
    }
    auto r = ui::parseStringTable("\"b\"=\"q\\\"uote\\n\";");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].second, QString("q\"uote\n"));
}

class UiResources : public uitest::UiTest {};

TEST_F(UiResources, MissingKeysShowTheKey)
{
    auto path = platform::Paths::resourcePath("Localizable", "strings");
    ASSERT_TRUE(path);
    ASSERT_TRUE(ui::loadStringTable(QString::fromStdString(path->string())));
    EXPECT_EQ(ui::localizedString("Back"), QString("返回"));
    EXPECT_EQ(ui::localizedString("invalid_network").isEmpty(), false);
    EXPECT_NE(ui::localizedString("invalid_network"), QString("invalid_network"));
    EXPECT_EQ(ui::localizedString("no_such_key"), QString("no_such_key"));
    // Keys the toasts of the screens show: each has a text of its own.
    for (const char* key : {"invalid_network", "net_error_notice", "delete_success", "delete_failure"})
        EXPECT_NE(ui::localizedString(key), QString(key)) << key;
    EXPECT_FALSE(ui::loadStringTable("/nonexistent/Localizable.strings"));
    EXPECT_EQ(ui::localizedString("Back"), QString("Back")) << "an unreadable table leaves only keys";
    ui::loadStringTable(QString::fromStdString(path->string()));
}

TEST_F(UiResources, GeneratedPicturesAreFoundByName)
{
    ui::Image::clearCache();
    for (QString name : {"backArrow.png", "bc_btn_blue.png", "textField-bk.png", "user-icon.png", "f_static_000.png",
                         "f_static_142.png", "login_back_ip5.png"}) {
        ui::Image img = ui::Image::named(name);
        ASSERT_FALSE(img.isNull()) << name.toStdString();
        EXPECT_EQ(img.scale(), 2.0);
    }
    EXPECT_EQ(ui::Image::named("backArrow.png").size(), QSizeF(30, 30));
    EXPECT_TRUE(ui::Image::named("f_static_143.png").isNull()) << "faces run from 000 to 142";
    EXPECT_TRUE(ui::Image::named("../resources/backArrow.png").isNull());
    EXPECT_TRUE(ui::Image::named("").isNull());
    // Different faces are different pictures.
    EXPECT_FALSE(ui::Image::named("f_static_001.png") == ui::Image::named("f_static_002.png"));
}

// Pictures shown in an avatar's place: the frame laid over a round avatar draws only its
// rim, clear in its middle and in its corners, so the row's own colour shows around the
// avatar; the class group's picture is a square with something drawn in it, not a blank
// box.
TEST_F(UiResources, AvatarPicturesShowWhatTheyStandFor)
{
    const QImage frame = ui::Image::named("moment_face.png").pixels().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2).alpha(), 0) << "the avatar shows through";
    EXPECT_EQ(frame.pixelColor(0, 0).alpha(), 0) << "the corners show the row";
    EXPECT_GT(frame.pixelColor(frame.width() / 2, 3).alpha(), 0) << "the rim is drawn";

    const ui::Image group = ui::Image::named("MessageBox.png");
    ASSERT_FALSE(group.isNull());
    EXPECT_EQ(group.size().width(), group.size().height()) << "an avatar's square";
    const QImage g = group.pixels().convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < g.height(); y += 2)
        for (int x = 0; x < g.width(); x += 2)
            colours.insert(g.pixel(x, y));
    EXPECT_GT(colours.size(), 4) << "something drawn, not a plain box";
    const QColor middle = g.pixelColor(g.width() / 4, g.height() / 4);
    EXPECT_FALSE(middle.red() > 240 && middle.green() > 240 && middle.blue() > 240) << "not a white box";
}

TEST_F(UiResources, AnimatedFacesAreLoopingGifsOfFourDistinctFrames)
{
    for (int n = 0; n <= 7; ++n) {
        const std::string name = QStringLiteral("f%1").arg(n, 3, 10, QChar('0')).toStdString();
        auto path = platform::Paths::resourcePath(name, "gif");
        ASSERT_TRUE(path) << name;
        QImageReader reader(QString::fromStdString(path->string()));
        EXPECT_EQ(reader.format(), QByteArray("gif")) << name;
        EXPECT_EQ(reader.loopCount(), -1) << name << " loops forever";
        std::vector<QImage> frames;
        while (reader.canRead()) {
            QImage f = reader.read();
            if (f.isNull())
                break;
            frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
        }
        ASSERT_EQ(frames.size(), 4u) << name;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), QSize(60, 60)) << name << ": 30 points at 2 pixels per point";
            EXPECT_EQ(qAlpha(frames[i].pixel(0, 0)), 0) << name << ": transparent around the face";
            EXPECT_EQ(qAlpha(frames[i].pixel(30, 30)), 255) << name;
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(frames[i], frames[j]) << name << " frames " << i << " and " << j;
        }
    }
    EXPECT_FALSE(platform::Paths::resourcePath("f008", "gif")) << "only faces 0 to 7 are animated";
}

TEST_F(UiResources, StretchableImagesKeepTheirCaps)
{
    // 20x20 points: red left cap 8, blue middle, green right part.
    QImage px(40, 40, QImage::Format_ARGB32);
    px.fill(Qt::blue);
    QPainter p(&px);
    p.fillRect(QRect(0, 0, 16, 40), Qt::red);
    p.fillRect(QRect(18, 0, 22, 40), Qt::green);
    p.end();
    ui::Image img = ui::Image(px, 2.0).stretchable(8, 0);
    QImage out(200, 20, QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter q(&out);
    img.draw(q, QRectF(0, 0, 200, 20));
    q.end();
    // The caps keep their width; only the one-point middle stretches.
    EXPECT_EQ(QColor(out.pixel(4, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor(out.pixel(100, 10)), QColor(Qt::blue));
    EXPECT_EQ(QColor(out.pixel(195, 10)), QColor(Qt::green));
    EXPECT_EQ(QColor(out.pixel(190, 10)), QColor(Qt::green));
}

// A chat bubble stretched by its caps to heights that end between pixels (as text rows
// make them), painted with antialiasing as the views paint, shows no light seam where its
// slices meet: every pixel down its middle, away from the rim, is the bubble's colour.
TEST_F(UiResources, AStretchedBubbleHasNoSeam)
{
    const ui::Image bubble = ui::Image::named("chat_send_dim.png").stretchable(20, 20);
    ASSERT_FALSE(bubble.isNull());
    const QColor fill(0x1B, 0x90, 0xE9);
    for (double h : {36.5, 37.25, 40.7, 41.0, 55.5}) {
        QImage out(400, 240, QImage::Format_ARGB32);
        out.setDevicePixelRatio(2);
        out.fill(Qt::white);
        QPainter q(&out);
        q.setRenderHint(QPainter::Antialiasing); // as every view paints
        const QRectF target(10.3, 20.25, 150.6, h);
        bubble.draw(q, target);
        q.end();
        for (double x : {40.0, 85.0, 130.0}) {
            for (int y = int((target.top() + 3) * 2); y < int((target.bottom() - 3) * 2); ++y) {
                const QColor c = out.pixelColor(int(x * 2), y);
                ASSERT_LE(std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                              std::abs(c.blue() - fill.blue()),
                          12)
                    << "height " << h << " x " << x << " row " << y;
            }
        }
    }
}

} // namespace
