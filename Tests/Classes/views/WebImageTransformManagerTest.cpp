/*
 * Table-driven tests of the per-address rules in WebImageTransformManager. Each case may set one
 * rule (a size in points and a mode) and transform a picture of a given pixel size. The result is
 * then checked to be either the very same pixels or a picture of the expected points and scale.
 * Other tests cover an unknown mode, replacing a rule, ignoring a rule with no address, and the
 * shared instance as the shared downloader's delegate.
 */
#include "Classes/views/WebImageTransformManager.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace {

// A single-colour picture at scale 1, so its pixels equal its points.
ui::Image picture(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x33, 0x99, 0xCC));
    return ui::Image(img, 1);
}

class WebImageTransformManagerTest : public uitest::UiTest {};

TEST_F(WebImageTransformManagerTest, AppliesTheRuleOfTheAddress)
{
    struct Case {
        const char* name;
        QSize pixels;
        std::optional<QSizeF> ruleSize; // no rule when absent
        int mode;
        bool unchanged;
        QSizeF points; // of a changed picture
        double scale;
    };
    // Worked cases: scale to fit 300 x 150 into 80 x 80 gives min(80/300, 80/150) of the size, 80
    // x 40 points. Aspect fill of 100 x 50 into 40 x 40 gives max(0.4, 0.8), 80 x 40. Fit of 300 x
    // 100 into 100 x 200 gives 100 x 33.3. Unchanged cases are already no larger than the rule at
    // scale 2: 120 x 80 against 200 x 100 pixels.
    const std::vector<Case> cases = {
        {"smaller than the rule at scale 2", {300, 300}, QSizeF(200, 200), 3, true, {}, 0},
        {"scale and crop", {300, 300}, QSizeF(100, 100), 2, false, {100, 100}, 2},
        {"smaller in both dimensions", {120, 80}, QSizeF(100, 50), 2, true, {}, 0},
        {"no rule", {300, 300}, std::nullopt, 0, true, {}, 0},
        {"scale to fit", {300, 150}, QSizeF(80, 80), 0, false, {80, 40}, 2},
        {"best fit: aspect fill", {100, 50}, QSizeF(40, 40), 1, false, {80, 40}, 2},
        {"round avatar", {300, 300}, QSizeF(100, 100), 3, false, {100, 100}, 2},
        {"larger in one dimension only", {300, 100}, QSizeF(100, 200), 0, false, {100, 100.0 / 3}, 2},
    };
    for (const Case& c : cases) {
        // A fresh manager for each case, so no rule carries over. No downloader is attached.
        kv::WebImageTransformManager rules(nullptr);
        const std::string url = "http://127.0.0.1/p.png";
        if (c.ruleSize)
            rules.setImageUrl(url, *c.ruleSize, c.mode);
        const ui::Image in = picture(c.pixels.width(), c.pixels.height());
        const ui::Image out = rules.transformDownloadedImage(nullptr, in, url);
        ASSERT_FALSE(out.isNull()) << c.name;
        if (c.unchanged) {
            // Equal cacheKeys mean the same pixel data comes back, not a scaled copy.
            EXPECT_EQ(out.pixels().cacheKey(), in.pixels().cacheKey()) << c.name;
            continue;
        }
        // Expected points are rounded up, so 100/3 expects 34.
        EXPECT_NEAR(out.size().width(), std::ceil(c.points.width()), 0.01) << c.name;
        EXPECT_NEAR(out.size().height(), std::ceil(c.points.height()), 0.01) << c.name;
        EXPECT_EQ(out.scale(), c.scale) << c.name;
    }
}

TEST_F(WebImageTransformManagerTest, AnUnknownModeGivesNoPicture)
{
    kv::WebImageTransformManager rules(nullptr);
    rules.setImageUrl("http://h/a.png", QSizeF(100, 100), 7);
    EXPECT_TRUE(rules.transformDownloadedImage(nullptr, picture(300, 300), "http://h/a.png").isNull());
}

TEST_F(WebImageTransformManagerTest, ASecondRuleReplacesTheFirstAndNoAddressStoresNothing)
{
    kv::WebImageTransformManager rules(nullptr);
    rules.setImageUrl("http://h/a.png", QSizeF(50, 50), 2);
    rules.setImageUrl("http://h/a.png", QSizeF(80, 40), 0);
    ui::Image out = rules.transformDownloadedImage(nullptr, picture(300, 300), "http://h/a.png");
    // The replacing 80 x 40 fit rule gives 300 x 300 times min(80/300, 40/300), which is 40 x 40.
    EXPECT_EQ(out.size(), QSizeF(40, 40)) << "scaled to fit 80 x 40";
    rules.setImageUrl(std::nullopt, QSizeF(10, 10), 2);
    // Scale is 0 for an address with no rule and 2 for one that has a rule. The rule set with no
    // address left nothing behind.
    EXPECT_EQ(rules.imageScaleForURL(""), 0.0);
    EXPECT_EQ(rules.imageScaleForURL("http://h/a.png"), 2.0);
    EXPECT_EQ(rules.imageScaleForURL("http://h/other.png"), 0.0);
}

TEST_F(WebImageTransformManagerTest, TheSharedInstanceServesTheSharedDownloader)
{
    auto& shared = kv::WebImageTransformManager::shareManager();
    EXPECT_EQ(kv::WebImageManager::sharedManager().delegate(), &shared);
    EXPECT_EQ(&kv::WebImageTransformManager::shareManager(), &shared);
}

} // namespace
