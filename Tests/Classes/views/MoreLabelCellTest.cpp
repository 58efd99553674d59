/*
 * Checks how MoreLabelCell lays out its avatar, title, time, second line, message line and badge,
 * and how it clears them on reuse. It also checks that face tags become pictures, how row heights
 * are computed, what the cell logs when built, and a rendered screenshot with downloaded avatars.
 * Most tests go through a real table: Rows turns each Row into a cell and records every cell it
 * hands out in made, so a test can inspect exactly the cells the table used. The fixture puts the
 * table in a holder view and detaches the data source before freeing that holder.
 */
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/WebImageTransformManager.h"
#include "LoopbackImageServer.h"
#include "Platform/Core/Log.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

// Puts face tag n into row text; the two-faces test shows that each tag given to setSecondLabel
// ends up as one picture attachment.
QString tagMoreLabelCell(int n)
{
    return kv::emojiTag(n);
}

// An empty badge or avatar makes cellForRow skip setBubbleText or setImageUrl for that row.
struct Row {
    QString title, time, second, message, badge;
    std::string avatar;
};

// A list of MoreLabelCell rows, reusing its cells.
class Rows : public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(rows.size()); }
    // Cells are dequeued under the same identifier they are made with, so a second reload hands
    // back the first cell. Each call appends its cell to made, including a reused one, so made can
    // hold one pointer twice.
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override
    {
        auto* cell = static_cast<kv::MoreLabelCell*>(table.dequeueReusableCell("MoreLabelCell"));
        if (!cell)
            cell = new kv::MoreLabelCell(ui::TableViewCell::Style::Default, "MoreLabelCell");
        made.push_back(cell);
        const Row& r = rows[static_cast<std::size_t>(ip.row)];
        cell->titleLabel()->setText(r.title);
        cell->timeLabel()->setText(r.time);
        cell->setSecondLabel(r.second);
        cell->setMsgContent(r.message);
        // Because an empty badge is skipped, a reused cell shows no badge only if prepareForReuse
        // hid the previous one, which the reuse test depends on.
        if (!r.badge.isEmpty())
            cell->setBubbleText(r.badge);
        if (!r.avatar.empty())
            cell->setImageUrl(r.avatar, ui::Image::named("user-icon.png"), manager);
        return cell;
    }
    // Floors the height at 80: calculateHeight("") is 58, and 58 - 10 = 48, so short messages give
    // 80-point rows.
    double heightForRow(ui::TableView&, const ui::IndexPath& ip) override
    {
        return std::max(80.0, kv::MoreLabelCell::calculateHeight(rows[static_cast<std::size_t>(ip.row)].message) - 10);
    }

    std::vector<Row> rows;
    // Pointers only; the cells belong to the table and are valid while it lives.
    std::vector<kv::MoreLabelCell*> made;
    // Given to setImageUrl for rows with an avatar; only the screenshot test sets it.
    kv::WebImageManager* manager = nullptr;
};

class MoreLabelCellTest : public uitest::UiTest {
protected:
    // Detaches rows before the holder goes, so nothing the table does during that teardown calls
    // back into rows. pump then runs any queued work before the base teardown.
    void TearDown() override
    {
        if (table) {
            table->setDataSource(nullptr);
            table->setTableDelegate(nullptr);
        }
        holder.reset();
        pump();
        UiTest::TearDown();
    }
    // Each call replaces holder and table, so tests that loop over widths get a fresh table every
    // time.
    ui::TableView* makeTable(double width, double height = 480)
    {
        holder = std::make_unique<ui::View>(QRectF(0, 0, width, height));
        holder->setBackgroundColor(Qt::white);
        table = new ui::TableView(QRectF(0, 0, width, height), ui::TableView::Style::Plain, holder.get());
        table->setDataSource(&rows);
        table->setTableDelegate(&rows);
        return table;
    }

    Rows rows;
    std::unique_ptr<ui::View> holder;
    ui::TableView* table = nullptr;
};

TEST_F(MoreLabelCellTest, LaysItsViewsOutAt320And375Wide)
{
    for (double width : {320.0, 375.0}) {
        rows.rows = {{"王老师", "10:30", "second", "message", "3", ""}};
        // Clearing made lets made[0] be the cell of this width's table.
        rows.made.clear();
        makeTable(width)->reloadData();
        ASSERT_EQ(rows.made.size(), 1u);
        kv::MoreLabelCell* cell = rows.made[0];
        cell->layoutIfNeeded();
        // 80 is the heightForRow floor, because "message" is short.
        EXPECT_EQ(cell->frame().size(), QSizeF(width, 80)) << width;
        // The avatar is centred vertically: (80 - 45) / 2 = 17.5.
        EXPECT_EQ(cell->avatarImageView()->frame(), QRectF(15, 17.5, 45, 45)) << width;
        EXPECT_EQ(cell->avatarImageView()->tag(), 1001);
        EXPECT_EQ(cell->avatarImageView()->cornerRadius(), 8);
        // Made for a 320-point cell (130 and 230 wide), the title and the second line keep
        // their right margins as the row widens, so a text that fits the row is not cut.
        EXPECT_EQ(cell->titleLabel()->frame(), QRectF(70, 7, width - 190, 18)) << width;
        // x = width - 85 with width 75 puts the right edge at width - 10 at both widths.
        EXPECT_EQ(cell->timeLabel()->frame(), QRectF(width - 85, 5, 75, 15)) << "keeps its right margin";
        EXPECT_EQ(cell->secLabel()->frame(), QRectF(70, 31, width - 90, 15)) << width;
        // Height 80 - 54 = 26 puts the bottom at 77, 3 points above the row's end.
        EXPECT_EQ(cell->thirdLabel()->frame(), QRectF(70, 51, width - 90, 80 - 54)) << width;
        EXPECT_EQ(cell->contentView()->viewWithTag(1002), cell->titleLabel());
        EXPECT_EQ(cell->contentView()->viewWithTag(1003), cell->secLabel());
        EXPECT_EQ(cell->contentView()->viewWithTag(1004), cell->timeLabel());
        const QRectF badge = cell->bubbleView()->frame();
        // The bubble's right edge is at x 70, the title's left edge.
        EXPECT_EQ(badge.right(), 70) << "the badge ends where the text column begins";
        EXPECT_EQ(badge.top(), 2);
        EXPECT_GT(badge.width(), 12);
        EXPECT_EQ(cell->bubbleView()->alpha(), 1);
        EXPECT_EQ(cell->tipTextLabel()->text(), QString("3"));
    }
}

TEST_F(MoreLabelCellTest, ReuseHidesTheBadgeAndClearsTheLabels)
{
    rows.rows = {{"甲", "1", "two", "three", "3", ""}};
    makeTable(320)->reloadData();
    kv::MoreLabelCell* cell = rows.made.at(0);
    // The first row's "3" badge is showing before the reload.
    EXPECT_EQ(cell->bubbleView()->alpha(), 1);
    // This row's empty badge means setBubbleText is not called on the reused cell.
    rows.rows = {{"乙", "", "", "", "", ""}};
    table->reloadData();
    ASSERT_EQ(rows.made.size(), 2u);
    EXPECT_EQ(rows.made[1], cell) << "the cell was reused";
    EXPECT_EQ(cell->bubbleView()->alpha(), 0) << "the badge of the previous row is gone";
    EXPECT_EQ(cell->titleLabel()->text(), QString("乙"));
    // Empty bubble text keeps the badge hidden.
    cell->setBubbleText("");
    EXPECT_EQ(cell->bubbleView()->alpha(), 0);
    // prepareForReuse empties the three plain labels and leaves the message label with no
    // attributed text.
    cell->prepareForReuse();
    EXPECT_TRUE(cell->titleLabel()->text().isEmpty());
    EXPECT_TRUE(cell->timeLabel()->text().isEmpty());
    EXPECT_TRUE(cell->secLabel()->text().isEmpty());
    EXPECT_FALSE(cell->thirdLabel()->attributedText());
}

TEST_F(MoreLabelCellTest, TwoFacesOnTheSecondLineGiveTwoPictures)
{
    // A standalone cell outside any table; pump lets the queued pass that places faces run.
    kv::MoreLabelCell cell(ui::TableViewCell::Style::Default, "x");
    cell.setSecondLabel("好" + tagMoreLabelCell(1) + "的" + tagMoreLabelCell(2));
    pump();
    const ui::AttributedString& shown = cell.secLabel()->attributedText();
    int pictures = 0;
    for (int i = 0; i < shown.length(); ++i)
        pictures += shown.attributes(i).contains(ui::attr::Attachment) ? 1 : 0;
    EXPECT_EQ(pictures, 2);
    EXPECT_EQ(cell.secLabel()->textColor(), ui::grayColor());
}

// A row reused before its second line's faces were placed shows that line empty: the
// pass still queued for the last row's text does not bring that text back.
class LastFaultsReusedLabel : public MoreLabelCellTest {};

// prepareForReuse runs while the pass queued by the first setSecondLabel is still pending. After
// pump the line must stay empty, and a fresh text must still get its own pass.
TEST_F(LastFaultsReusedLabel, ASecondLineReusedWithAQueuedPassStaysEmpty)
{
    kv::MoreLabelCell cell(ui::TableViewCell::Style::Default, "x");
    cell.setSecondLabel("上一行" + tagMoreLabelCell(1) + "的字");
    cell.prepareForReuse(); // before the faces' pass has run
    pump();
    EXPECT_TRUE(cell.secLabel()->text().isEmpty());
    EXPECT_EQ(cell.secLabel()->attributedText().string(), QString()) << "the last row's line came back";
    cell.setSecondLabel("下一行" + tagMoreLabelCell(2));
    pump();
    EXPECT_EQ(cell.secLabel()->attributedText().string().left(3), QStringLiteral("下一行"));
}

TEST_F(MoreLabelCellTest, RowHeightsStartAt58AndGrowWithTheText)
{
    // The empty text sets the 58-point base. One short line must add height, and ten repeats of a
    // long phrase must add more than 30 points over it.
    const double empty = kv::MoreLabelCell::calculateHeight("");
    const double one = kv::MoreLabelCell::calculateHeight("一行");
    const double many = kv::MoreLabelCell::calculateHeight(QString("很长的一段文字").repeated(10));
    EXPECT_DOUBLE_EQ(empty, 58);
    EXPECT_GT(one, 58);
    EXPECT_GT(many, one + 30);
}

TEST_F(MoreLabelCellTest, MakingARowLogsTheFirstWarningLineOnly)
{
    // Records only what building the cell logs. The expected vector holds exactly one line, so a
    // second warning fails the test.
    platform::ScopedLogCapture log;
    // Subtitle style with a 50-by-50 avatar size, which the last check reads back from the avatar
    // frame.
    kv::MoreLabelCell cell(ui::TableViewCell::Style::Subtitle, "x", QSizeF(50, 50));
    std::vector<std::string> messages;
    for (const auto& l : log.lines())
        messages.push_back(l.message);
    EXPECT_EQ(messages,
              std::vector<std::string>{"[MCGifEmojiLabel] Warning: \"UILineBreakMode...Truncation\" "
                                       "lineBreakModes are not yet fully supportedby CoreText and MCGifEmojiLabel."});
    EXPECT_EQ(cell.avatarImageView()->frame().size(), QSizeF(50, 50));
}

TEST_F(MoreLabelCellTest, ScreenshotOfRowsWithBadgesFacesAndAvatars)
{
    viewstest::LoopbackImageServer server;
    // Builds a 120-pixel PNG: a solid colour square with a white head and body drawn on it. The
    // colour lets the screenshot check find the picture.
    auto avatar = [](QColor c) {
        QImage img(120, 120, QImage::Format_ARGB32);
        img.fill(c);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(60, 45), 22, 22);
        p.drawEllipse(QRectF(20, 75, 80, 70));
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return bytes.toStdString();
    };
    server.serve("/a.png", {200, "image/png", avatar(QColor(0x5B, 0xB6, 0xEB))});
    server.serve("/b.png", {200, "image/png", avatar(QColor(0xF2, 0xA9, 0x42))});
    kv::SDImageCache cache("default", root_ / "Caches");
    kv::WebImageManager manager(cache, std::make_shared<platform::HttpClient>());
    kv::WebImageTransformManager resize(&manager);
    // Gives each URL a 50-by-50 best-fit transform; the second wait below expects the avatars to
    // arrive in the cells at that size.
    resize.setImageUrl(server.url("/a.png"), QSizeF(50, 50), kv::WebImageTransformManager::BestFit);
    resize.setImageUrl(server.url("/b.png"), QSizeF(50, 50), kv::WebImageTransformManager::BestFit);
    rows.manager = &manager;
    rows.rows = {
        {"王老师", "09:12", "今天" + tagMoreLabelCell(1) + "天气很好" + tagMoreLabelCell(13),
         "孩子们在操场上玩得很开心" + tagMoreLabelCell(3) + "，照片见 www.example.com", "3", server.url("/a.png")},
        {"李妈妈", "昨天", "谢谢老师" + tagMoreLabelCell(22), "请回电 138 0000 0000" + tagMoreLabelCell(40), "12",
         server.url("/b.png")},
        {"张爸爸", "周一", "收到", "明天带" + tagMoreLabelCell(5) + "水杯和毛巾", "", ""},
    };
    makeTable(320, 300)->reloadData();
    // Waits until each avatar was fetched exactly once and both are in the memory cache. Two rows
    // never make a second request for the same URL.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            return server.requests("/a.png") == 1 && server.requests("/b.png") == 1 &&
                   cache.imageFromMemoryCacheForKey(server.url("/a.png")) &&
                   cache.imageFromMemoryCacheForKey(server.url("/b.png"));
        },
        std::chrono::seconds(10)));
    // Waits for each image view to show its 50-by-50 picture; the third row has no avatar and
    // keeps its placeholder.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            return rows.made[0]->avatarImageView()->image().size() == QSizeF(50, 50) &&
                   rows.made[1]->avatarImageView()->image().size() == QSizeF(50, 50);
        },
        std::chrono::seconds(10)));
    pump();
    holder->layoutIfNeeded();
    const QString path = uitest::shot(holder.get(), "more_label_cells");
    ASSERT_FALSE(path.isEmpty());
    for (const QString& name : {QStringLiteral("王老师"), QStringLiteral("李妈妈"), QStringLiteral("张爸爸")}) {
        // All three names are checked with the first row's title font, since each row's title uses
        // the same font.
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(name, rows.made[0]->titleLabel()->font())) << name.toStdString();
    }
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("孩子们在操场上玩得很开心，明天带水杯和毛巾"),
                                            rows.made[0]->secLabel()->font()));
    const QImage shot(path);
    // The first avatar is the downloaded picture: its blue shows left of the text column.
    const QRectF a = rows.made[0]->avatarImageView()->frame();
    // The screenshot has 2 pixels per point, so a point 4 points inside the avatar's top-left
    // corner is doubled into pixels. That spot falls on the coloured background, clear of the
    // white shapes.
    EXPECT_EQ(shot.pixelColor(static_cast<int>((a.left() + 4) * 2), static_cast<int>((a.top() + 4) * 2)).name(),
              QColor(0x5B, 0xB6, 0xEB).name());
    // Lets pending writes to the disk cache under root_ finish before teardown.
    cache.waitForDiskQueue();
}

// The rows of the contacts, the class lists, the rewards and the conversations at the
// three phone widths: titles keep the room the row gives them, times show whole, and the
// message line of a short row is drawn.
class RowsWholeMoreLabelCell : public MoreLabelCellTest {};

TEST_F(RowsWholeMoreLabelCell, TitlesKeepTheirRoomBesideAnAccessoryAtEveryWidth)
{
    // 112 points of title: more than an accessory would have left it at 320 (100), less
    // than the row gives it (130).
    const QString title = QStringLiteral("向日葵一班 ABC");
    ASSERT_GT(QFontMetricsF(ui::Label::systemFont(16)).horizontalAdvance(title), 100);
    // Each preset is set for the loop body and restored when screenGuard goes.
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        for (bool accessory : {false, true}) {
            SCOPED_TRACE(std::to_string(phone.width) + (accessory ? " with" : " without") + " an accessory");
            rows.rows = {{title, "", "老师1人 学生2人", "", "", ""}};
            rows.made.clear();
            makeTable(phone.width)->reloadData();
            ASSERT_EQ(rows.made.size(), 1u);
            kv::MoreLabelCell* cell = rows.made[0];
            // The accessory is set after the reload, so layoutIfNeeded must re-lay out the title
            // with it in place.
            cell->setAccessoryType(accessory ? ui::TableViewCell::Accessory::DisclosureIndicator
                                             : ui::TableViewCell::Accessory::None);
            cell->layoutIfNeeded();
            const QRectF t = cell->titleLabel()->frame();
            // At 320 the width is 320 - 190 = 130, wider than the 112-point title.
            EXPECT_EQ(t, QRectF(70, 7, phone.width - 190, 18)) << "from the row's width, 130 at the least";
            EXPECT_TRUE(uitest::showsWholeText(*cell->titleLabel()));
            // With the disclosure indicator the content view narrows, and the title's right edge
            // at width - 120 must still fit inside it.
            EXPECT_LE(t.right(), cell->contentView()->bounds().width()) << "clear of the accessory";
            // Lets the second line's queued pass run before checking its text.
            pump();
            EXPECT_TRUE(uitest::showsWholeText(*cell->secLabel()));
        }
    }
}

TEST_F(RowsWholeMoreLabelCell, AWholeDateAndTimeShowsWholeAndTheTitleGivesWay)
{
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        // The first row's full date and time is longer than the time label's default 75 points.
        // The second row's short time fits that width.
        rows.rows = {{QStringLiteral("豆豆"), QStringLiteral("2015-05-30 16:00:00"), QStringLiteral("小红花"), "", "", ""},
                     {QStringLiteral("王老师"), QStringLiteral("03-04 10:05"), "", "", "", ""}};
        rows.made.clear();
        makeTable(phone.width)->reloadData();
        ASSERT_EQ(rows.made.size(), 2u);
        for (kv::MoreLabelCell* cell : rows.made) {
            cell->layoutIfNeeded();
            const QRectF time = cell->timeLabel()->frame();
            EXPECT_TRUE(uitest::showsWholeText(*cell->timeLabel())) << cell->timeLabel()->text().toStdString();
            // A longer time grows to the left; its right edge stays 10 points inside the row.
            EXPECT_EQ(time.right(), phone.width - 10) << "the time keeps its right margin";
            EXPECT_GE(time.width(), 75);
            EXPECT_TRUE(uitest::showsWholeText(*cell->titleLabel()));
            // The title must end where the time begins, so a widened time shortens the title's
            // room instead of covering it.
            EXPECT_LE(cell->titleLabel()->frame().right(), time.left()) << "nothing over the title";
        }
        // A time that fits keeps the place it was given.
        EXPECT_EQ(rows.made[1]->timeLabel()->frame(), QRectF(phone.width - 85, 5, 75, 15));
        EXPECT_EQ(rows.made[1]->titleLabel()->frame().width(), phone.width - 190);
    }
}

TEST_F(RowsWholeMoreLabelCell, TheMessageOfASeventyPointRowIsDrawn)
{
    const QString message = QStringLiteral("明天春游记得带水杯哦");
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        // Made at the default 44 points and at the row's own size, as the conversation
        // list makes its rows.
        for (bool atRowSize : {false, true}) {
            SCOPED_TRACE(std::to_string(phone.width) + (atRowSize ? " made at the row's size" : " made at 44"));
            // The last argument is either empty, which builds the cell at its default size, or the
            // full 70-point row.
            kv::MoreLabelCell cell(ui::TableViewCell::Style::Subtitle, "babyIdentifier", QSizeF(60, 60),
                                   atRowSize ? QSizeF(phone.width, 70) : QSizeF());
            cell.setFrame(QRectF(0, 0, phone.width, 70));
            cell.titleLabel()->setText(QStringLiteral("王伟"));
            cell.setSecondLabel(QStringLiteral("豆豆, 米米的 妈妈"));
            cell.setMsgContent(message);
            cell.layoutIfNeeded();
            // Rendering at scale 2 makes the message label build its text frame, which the checks
            // below read.
            ui::renderView(&cell, 2);
            const kv::MCGifEmojiLabel* third = cell.thirdLabel();
            ASSERT_NE(third->textFrame(), nullptr);
            // The visible range must cover the whole text, using the linked text's length when the
            // label made one.
            EXPECT_EQ(third->textFrame()->visibleStringRange().length, third->attributedTextWithLinks()
                                                                              ? third->attributedTextWithLinks()->length()
                                                                              : message.length())
                << "every character of its line is drawn";
            EXPECT_GE(third->textFrame()->lines().size(), 1u);
            EXPECT_LE(third->frame().bottom(), 70) << "within its row";
            // The message line must sit below the title and end within the 70-point row.
            EXPECT_GE(third->frame().top(), cell.titleLabel()->frame().bottom());
        }
    }
}

} // namespace
