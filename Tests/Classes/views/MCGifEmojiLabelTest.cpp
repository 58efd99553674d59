/*
 * Checks how the emoji label draws face tags: each tag becomes an inline image, and faces register
 * the label with the shared `MCGifEmojiTimerProcessor`. Ticks of 0.301 s step animated frames
 * without laying the text out again. Further tests cover trimming, the logged warnings, the
 * drawing rectangle and a screenshot. A fixture swaps in a test GIF reader and holds the faces'
 * queue to check that decoding happens once and off the main thread. The last tests compare
 * `runsVisited()` counts across doubled text sizes, and compare a partial paint with a whole one.
 */
#include "Classes/views/MCGifEmojiLabel.h"
#include "Classes/views/CoreLabel.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include "Tests/Support/HeldQueue.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

#include <atomic>

namespace {

// Builds the tag string for face `n` through `kv::emojiTag`.
QString tagMCGifEmojiLabel(int n)
{
    return kv::emojiTag(n);
}

class MCGifEmojiLabelTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The label has no parent and is owned by the fixture. It is destroyed before the base
        // teardown runs.
        label = std::make_unique<kv::MCGifEmojiLabel>(QRectF(0, 0, 240, 100));
        label->setBackgroundColor(Qt::white);
    }
    void TearDown() override
    {
        label.reset();
        UiTest::TearDown();
    }
    // One drawing pass of the label.
    QImage draw() { return ui::renderView(label.get()); }
    // One animation tick (0.3 s as a single-precision number is a little over 0.3 s).
    void tick() { advance(0.301); }
    // Asks the shared timer processor whether this label is registered.
    bool hasTimer() const { return kv::MCGifEmojiTimerProcessor::sharedClient().hasTimerForLabel(*label); }

    QFont font = ui::Label::systemFont(16);
    std::unique_ptr<kv::MCGifEmojiLabel> label;
};

TEST_F(MCGifEmojiLabelTest, ATextWithoutFacesStartsNoTimer)
{
    label->setTextWithEmoji("no faces here", font);
    draw();
    EXPECT_FALSE(hasTimer());
    EXPECT_TRUE(label->images().empty());
}

// Each tag takes one character of the text, so the faces after "hi" sit at locations 2 and 3. The
// timer exists as soon as the text is set. Both faces are still, so the first tick removes the
// timer.
TEST_F(MCGifEmojiLabelTest, StillFacesStopTheirTimerAtTheFirstTick)
{
    label->setTextWithEmoji("hi" + tagMCGifEmojiLabel(10) + tagMCGifEmojiLabel(20), font);
    EXPECT_TRUE(hasTimer());
    draw();
    ASSERT_EQ(label->images().size(), 2u);
    EXPECT_EQ(label->images()[0].location, 2);
    EXPECT_EQ(label->images()[1].location, 3);
    EXPECT_FALSE(label->isContainGif());
    tick();
    EXPECT_FALSE(hasTimer());
}

TEST_F(MCGifEmojiLabelTest, AnAnimatedFaceShowsItsFramesInTurnWithoutLayingOutAgain)
{
    const auto path = platform::Paths::resourcePath("f003", "gif");
    ASSERT_TRUE(path);
    // The resource is expected to decode into four frames.
    const auto frames = kv::getImagesFromGif(QString::fromStdString(path->string()));
    ASSERT_EQ(frames.size(), 4u);

    label->setTextWithEmoji("a" + tagMCGifEmojiLabel(3) + "b", font);
    std::vector<int> shown;
    std::vector<QImage> pictures;
    // Draws, then finds which decoded frame the shown image shares pixel data with, by cache key.
    auto record = [&] {
        pictures.push_back(draw());
        ASSERT_EQ(label->images().size(), 1u);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            if (label->images()[0].image.pixels().cacheKey() == frames[k].pixels().cacheKey())
                shown.push_back(static_cast<int>(k));
        }
    };
    record();
    EXPECT_TRUE(label->isContainGif());
    for (int i = 0; i < 4; ++i) {
        tick();
        record();
    }
    // Four ticks step through frames 0–3 and wrap back to 0, which is why pictures 0 and 4 match.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(label->layoutCount(), 1) << "a tick keeps the laid-out text";
    EXPECT_NE(pictures[0], pictures[1]) << "the face is drawn in its next frame";
    EXPECT_EQ(pictures[0], pictures[4]);
    EXPECT_TRUE(hasTimer()) << "a label that met an animated face keeps its timer";

    // The label keeps its timer after plain text because its GIF flag stays set. The new text is
    // laid out once more, so `layoutCount()` becomes 2.
    label->setTextWithEmoji("plain now", font);
    draw();
    tick();
    EXPECT_TRUE(hasTimer()) << "IsContainGif stays set";
    EXPECT_EQ(label->layoutCount(), 2);
}

TEST_F(MCGifEmojiLabelTest, AMarkupTypedByHandShowsItsFaceLikeATag)
{
    // Typed markup gives the same attributed text as the tag, and the face takes the place of one
    // character. "(#)" and "(#f143)" are kept as literal text.
    label->setTextWithEmoji("a(#f005)b", font);
    const ui::AttributedString typed = *label->attributedText();
    label->setTextWithEmoji("a" + tagMCGifEmojiLabel(5) + "b", font);
    EXPECT_TRUE(typed == *label->attributedText());
    EXPECT_EQ(typed.string(), QString("a b"));
    label->setTextWithEmoji("(#)(#f143)", font);
    EXPECT_EQ(label->attributedText()->string(), QString("(#)(#f143)"));
}

TEST_F(MCGifEmojiLabelTest, ADestroyedLabelLeavesNoTimer)
{
    const std::size_t before = kv::MCGifEmojiTimerProcessor::sharedClient().timerCount();
    label->setTextWithEmoji(tagMCGifEmojiLabel(1) + tagMCGifEmojiLabel(2), font);
    draw();
    tick();
    EXPECT_EQ(kv::MCGifEmojiTimerProcessor::sharedClient().timerCount(), before + 1);
    label.reset();
    EXPECT_EQ(kv::MCGifEmojiTimerProcessor::sharedClient().timerCount(), before);
    tick(); // nothing left to tick
}

TEST_F(MCGifEmojiLabelTest, PlainTextsAreTrimmedUnlessAskedNotTo)
{
    // `setText` trims whitespace at both ends and turns "\r\n" into "\n", which lays out as two
    // lines. With trimming turned off, the string is kept exactly as given.
    label->setFont(font);
    label->setText("  two\r\nwords ");
    EXPECT_EQ(label->text(), QString("two\nwords"));
    draw();
    ASSERT_TRUE(label->textFrame());
    EXPECT_EQ(label->textFrame()->lines().size(), 2u);
    label->setNotTrimHeadAndTail(true);
    label->setText("  two\r\nwords ");
    EXPECT_EQ(label->text(), QString("  two\r\nwords "));
    ASSERT_TRUE(label->attributedText());
    EXPECT_EQ(label->attributedText()->string(), QString("  two\r\nwords "));
}

TEST_F(MCGifEmojiLabelTest, TheWarningsAreLoggedAsTheyStand)
{
    // The expected messages are compared character for character.
    const std::string lines1 =
        "[MCGifEmojiLabel] Warning: the \"numberOfLines\" property is not yet supported by CoreText. "
        "It will be ignored by MCGifEmojiLabel.";
    const std::string lines2 = "  (To avoid this warning, set the numberOfLines property to 0)";
    const std::string truncation = "[MCGifEmojiLabel] Warning: \"UILineBreakMode...Truncation\" lineBreakModes are not "
                                   "yet fully supportedby CoreText and MCGifEmojiLabel.";
    const std::string truncationXib =
        "  (To avoid this warning, change this property in your XIB file to another lineBreakMode value)";
    const std::string shrink = "[MCGifEmojiLabel] Warning: the \"adjustsFontSizeToFitWidth\" property is not supported "
                               "by CoreText. It will be ignored by MCGifEmojiLabel.";
    const std::string shrinkXib = "  (To avoid this warning, uncheck the 'Autoshrink' property in your XIB file)";
    auto messages = [](const platform::ScopedLogCapture& log) {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            out.push_back(l.message);
        return out;
    };
    {
        platform::ScopedLogCapture log;
        // A nonzero line count logs two lines, while 0 and word wrap log nothing.
        label->setNumberOfLines(2);
        EXPECT_EQ(messages(log), (std::vector<std::string>{lines1, lines2}));
    }
    {
        platform::ScopedLogCapture log;
        label->setNumberOfLines(0);
        label->setLineBreakMode(ui::LineBreakMode::WordWrap);
        EXPECT_TRUE(messages(log).empty());
    }
    {
        platform::ScopedLogCapture log;
        // The truncation warning is logged once by the setter and again by the XIB check, followed
        // by its hint. The shrink warning behaves the same way.
        label->setLineBreakMode(ui::LineBreakMode::TruncateMiddle);
        label->warnAboutKnownIssues_CheckLineBreakMode_FromXIB(true);
        EXPECT_EQ(messages(log), (std::vector<std::string>{truncation, truncation, truncationXib}));
    }
    {
        platform::ScopedLogCapture log;
        label->setAdjustsFontSizeToFitWidth(true);
        label->warnAboutKnownIssues_CheckAdjustsFontSizeToFitWidth_FromXIB(true);
        EXPECT_EQ(messages(log), (std::vector<std::string>{shrink, shrink, shrinkXib}));
    }
    // The line limit is not enforced, so twenty words at width 240 still lay out on three or more
    // lines.
    label->setNumberOfLines(2);
    label->setTextWithEmoji("one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                            "fifteen sixteen seventeen eighteen nineteen twenty",
                            font);
    draw();
    EXPECT_GE(label->textFrame()->lines().size(), 3u) << "the line limit is not applied";
}

TEST_F(MCGifEmojiLabelTest, TheDrawingRectangleGrowsDownwardsOrCentresTheText)
{
    label->setTextWithEmoji("short", font);
    draw();
    // By default the drawing rectangle is the label's bounds.
    EXPECT_EQ(label->drawingRect(), QRectF(0, 0, 240, 100));
    const double textHeight =
        ui::TextFrame::suggestFrameSize(*label->attributedTextWithLinks(), QSizeF(240, 1e9)).height();

    label->setExtendBottomToFit(true);
    draw();
    // Extending the bottom adds at least 10 points below.
    EXPECT_EQ(label->drawingRect(), QRectF(0, 0, 240, 110)) << "at least 10 points, downwards";
    label->setFrame(QRectF(0, 0, 240, 10));
    draw();
    EXPECT_EQ(label->drawingRect().top(), 0);
    // The expected height is 10 + ceil(textHeight − 10, as a float) + 10. For example, a
    // 19.2-point text in a 10-point frame gives 10 + 10 + 10 = 30.
    EXPECT_EQ(label->drawingRect().height(), 10 + std::ceil(static_cast<float>(textHeight - 10)) + 10);

    label->setExtendBottomToFit(false);
    label->setFrame(QRectF(0, 0, 240, 100));
    label->setCenterVertically(true);
    draw();
    // Centring moves the top down by half the slack. For example, a 20-point text in 100 points
    // gives a top of 40, where the first line's top must sit.
    EXPECT_NEAR(label->drawingRect().top(), (100 - textHeight) / 2, 1e-9) << "moved down by half the slack";
    EXPECT_EQ(label->drawingRect().height(), 100);
    ASSERT_FALSE(label->textFrame()->lines().empty());
    EXPECT_NEAR(label->textFrame()->lines()[0].origin.y() - label->textFrame()->lines()[0].ascent,
                (100 - textHeight) / 2, 1e-6);
}

TEST_F(MCGifEmojiLabelTest, ScreenshotOfFacesALinkAndAnAnimatedFace)
{
    ui::View holder(QRectF(0, 0, 320, 130));
    holder.setBackgroundColor(Qt::white);
    auto* shown = new kv::MCGifEmojiLabel(QRectF(10, 10, 300, 110), &holder);
    shown->setTextColor(QColor(0x33, 0x33, 0x33));
    // Three faces, a link and a spaced phone number on one label.
    shown->setTextWithEmoji("今天的活动照片" + tagMCGifEmojiLabel(10) + tagMCGifEmojiLabel(22) +
                                "已经上传到 http://www.example.com/photos ，"
                                "欢迎家长查看" +
                                tagMCGifEmojiLabel(3) + "有问题请联系 138 0000 0000",
                            font);
    // This waits for the animated face's frames to be decoded before rendering.
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds()); // the animated face's frames come
    ui::renderView(shown);
    advance(0.301); // the animated face moves on a frame
    const QString path = uitest::shot(&holder, "emoji_label");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("今天的活动照片已经上传到，欢迎家长查看有问题请联系"), font));
    EXPECT_TRUE(shown->isContainGif());
    ASSERT_EQ(shown->images().size(), 3u);
    const QImage img(path);
    // The link's underline: a run of blue pixels.
    int blue = 0;
    // Counts strongly blue pixels, which come from the link's colour and underline.
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            blue += (c.blue() > 200 && c.red() < 60 && c.green() < 60) ? 1 : 0;
        }
    }
    EXPECT_GT(blue, 200) << "the link is drawn in blue";
}

// A face's GIF is decoded off the main thread: the reader here counts its decodes by
// thread and hands out two small frames of its own.
class OneFrameFaces : public MCGifEmojiLabelTest {
protected:
    // The counters are atomic because the reader runs on the faces' queue thread.
    struct Decodes {
        std::atomic<int> onMain{0};
        std::atomic<int> elsewhere{0};
    };
    void SetUp() override
    {
        MCGifEmojiLabelTest::SetUp();
        // The lambda holds its own copy of the shared pointer, so the counters stay alive for as
        // long as the reader does. The reader returns a red frame and then a blue one.
        kv::setGifFramesReaderForTesting([decodes = decodes](const QString&) {
            (platform::MainQueue::isMainThread() ? decodes->onMain : decodes->elsewhere).fetch_add(1);
            std::vector<ui::Image> frames;
            for (QColor c : {QColor(Qt::red), QColor(Qt::blue)}) {
                QImage frame(8, 8, QImage::Format_ARGB32_Premultiplied);
                frame.fill(c);
                frames.emplace_back(frame, 2.0);
            }
            return frames;
        });
    }
    void TearDown() override
    {
        // Handed-off work is allowed to finish before the test reader is removed.
        EXPECT_TRUE(uitest::runUntilHandedOffWorkEnds());
        kv::setGifFramesReaderForTesting({});
        MCGifEmojiLabelTest::TearDown();
    }
    // `at(0)` throws if the label shows no image.
    const ui::Image& shownImage() const { return label->images().at(0).image; }

    std::shared_ptr<Decodes> decodes = std::make_shared<Decodes>();
};

// A face laid out on the main thread shows its still picture in its cell at once; its GIF
// is decoded once, on the faces' queue, and the label then shows its frames in turn in
// the same cell, without laying the text out again.
TEST_F(OneFrameFaces, AnAnimatedFaceIsDecodedOffTheMainThreadAndShowsStillUntilThen)
{
    {
        // While `held` lives, the faces' queue cannot run, so the label must show the still
        // picture and keep its timer waiting. A second label with the same face, drawn in the same
        // window, still leads to a single decode.
        kvtest::HeldQueue held(kv::faceFramesQueue());
        label->setTextWithEmoji("a" + tagMCGifEmojiLabel(3) + "b", font);
        draw();
        EXPECT_EQ(decodes->onMain.load(), 0);
        ASSERT_EQ(label->images().size(), 1u);
        EXPECT_TRUE(shownImage() == ui::Image::named("f_static_003.png")) << "the still picture meanwhile";
        EXPECT_FALSE(label->isContainGif());
        tick();
        draw();
        EXPECT_TRUE(hasTimer()) << "the timer waits for the frames";
        // A second label with the same face waits for the same decode.
        kv::MCGifEmojiLabel other(QRectF(0, 0, 240, 100));
        other.setTextWithEmoji(tagMCGifEmojiLabel(3), font);
        ui::renderView(&other);
    }
    // Kept to check that the frames later fill the same cell size.
    const std::vector<kv::MCGifEmojiLabel::ImageEntry> before = label->images();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    EXPECT_EQ(decodes->onMain.load(), 0);
    EXPECT_EQ(decodes->elsewhere.load(), 1);
    std::vector<QRgb> shown;
    for (int i = 0; i < 3; ++i) {
        draw();
        ASSERT_EQ(label->images().size(), 1u);
        shown.push_back(shownImage().pixels().pixel(0, 0));
        EXPECT_EQ(label->images()[0].width, before[0].width) << "the same cell";
        EXPECT_EQ(label->images()[0].height, before[0].height);
        tick();
    }
    // The two frames alternate tick by tick: red, blue, red.
    EXPECT_EQ(shown, (std::vector<QRgb>{QColor(Qt::red).rgb(), QColor(Qt::blue).rgb(), QColor(Qt::red).rgb()}));
    EXPECT_TRUE(label->isContainGif());
    EXPECT_EQ(label->layoutCount(), 1) << "the frames fill the cell laid out for the still picture";

    // Laid out again, the face has its frames at once.
    label->setTextWithEmoji(tagMCGifEmojiLabel(3), font);
    draw();
    EXPECT_EQ(shownImage().pixels().pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(decodes->onMain.load() + decodes->elsewhere.load(), 1);
}

// Frames that come after the label showing the face went touch nothing.
TEST_F(OneFrameFaces, FramesForALabelThatWentTouchNothing)
{
    {
        // The label is destroyed while its decode is still queued. The decode still runs once, off
        // the main thread, once the queue is released.
        kvtest::HeldQueue held(kv::faceFramesQueue());
        label->setTextWithEmoji(tagMCGifEmojiLabel(4), font);
        draw();
        label.reset();
    }
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    EXPECT_EQ(decodes->elsewhere.load(), 1);
    EXPECT_EQ(decodes->onMain.load(), 0);
}

class OwnListsAndTextsLabelParagraphs : public uitest::UiTest {
protected:
    // The top of a label as a screen shows it; the label lays out every line it holds.
    static void paintTop(ui::View& label)
    {
        // Renders the top 240 × 200 points at twice the device pixel ratio into a 480 × 400 image.
        QImage img(480, 400, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(2);
        img.fill(Qt::white);
        label.render(&img, QPoint(), QRegion(0, 0, 240, 200), QWidget::DrawChildren);
    }
};

// A message of many short lines, each with a face (animated ones among them), painted by
// a chat bubble's label and by a comment's styled label, and painted again at a tick of
// its faces: twice the lines read the text's runs twice as often, not four times.
TEST_F(OwnListsAndTextsLabelParagraphs, TwiceTheLinesCostTwiceTheWorkToPaint)
{
    // For each size this records the runs read by a first paint, by a repaint after a tick, and by
    // the CoreLabel's sizing and paint. Doubling the lines may cost at most 2.5 times as much.
    uint64_t chat[2] = {0, 0}, tick[2] = {0, 0}, comment[2] = {0, 0};
    int k = 0;
    for (int lines : {100, 200}) {
        QString text;
        for (int i = 0; i < lines; ++i)
            text += QString::number(i) + kv::emojiTag(i % 12) + "\n"; // faces 0 to 7 move
        kv::MCGifEmojiLabel bubble(QRectF(0, 0, 240, 15000));
        bubble.setTextWithEmoji(text, ui::Label::systemFont(16));
        uint64_t before = ui::AttributedString::runsVisited();
        paintTop(bubble);
        chat[k] = ui::AttributedString::runsVisited() - before;
        ASSERT_NE(bubble.textFrame(), nullptr);
        EXPECT_GE(bubble.textFrame()->lines().size(), static_cast<std::size_t>(lines));
        advance(0.301);
        before = ui::AttributedString::runsVisited();
        paintTop(bubble);
        tick[k] = ui::AttributedString::runsVisited() - before;
        EXPECT_EQ(bubble.layoutCount(), 1) << "a tick keeps the laid-out text";

        kv::CoreLabel line(QRectF(0, 0, 240, 15000));
        line.setFont(ui::Label::systemFont(14));
        kv::inlineFaces(text, line);
        // Pending work is pumped before measuring, so that work queued by `inlineFaces` is not
        // counted.
        pump();
        before = ui::AttributedString::runsVisited();
        line.sizeThatFits(QSizeF(240, 0));
        paintTop(line);
        comment[k] = ui::AttributedString::runsVisited() - before;
        ++k;
    }
    EXPECT_LE(chat[1], 5 * chat[0] / 2) << "the chat label's paint grew from " << chat[0] << " to " << chat[1];
    EXPECT_LE(tick[1], 5 * tick[0] / 2) << "a tick's paint grew from " << tick[0] << " to " << tick[1];
    EXPECT_LE(comment[1], 5 * comment[0] / 2) << "the styled label's grew from " << comment[0] << " to " << comment[1];
}

// A label painted in part (as a row scrolled half into view is) shows there what it shows
// painted whole: the lines it leaves out lie outside the part, at either scale a screen
// paints at.
TEST_F(OwnListsAndTextsLabelParagraphs, APaintOfAPartShowsWhatTheWholeShows)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QString::number(i) + " 第" + QString::number(i) + "行" + kv::emojiTag(8 + i % 4) + "\n";
    kv::MCGifEmojiLabel bubble(QRectF(0, 0, 240, 2400));
    bubble.setBackgroundColor(Qt::white);
    bubble.setTextWithEmoji(text, ui::Label::systemFont(16));
    // The part spans y 1500 to 1730, well inside the 2400-point label.
    const QRect part(0, 1500, 240, 230);
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage whole = ui::renderView(&bubble, scale);
        QImage shown(part.size() * scale, QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(scale);
        shown.fill(Qt::transparent);
        // The window background is drawn so that the part gets the same white as the whole render.
        // The crop below uses scaled coordinates.
        bubble.render(&shown, QPoint(), QRegion(part), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        const QImage expected = whole.copy(QRect(part.topLeft() * scale, part.size() * scale));
        ASSERT_EQ(shown.size(), expected.size());
        int inked = 0, differ = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Dark pixels prove the part holds text, and any pixel that differs fails the
                // test.
                inked += expected.pixelColor(x, y).lightness() < 128;
                differ += shown.pixel(x, y) != expected.pixel(x, y);
            }
        }
        EXPECT_GT(inked, 500) << "the part holds text";
        EXPECT_EQ(differ, 0);
    }
}

} // namespace
