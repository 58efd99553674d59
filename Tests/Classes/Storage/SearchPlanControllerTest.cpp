#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Tests/Classes/Storage/StorageTest.h"

#include <chrono>
#include <thread>

namespace {

using kv::storage::SearchPlanController;
using kv::storage::SearchResultViewController;
using namespace storagetest;
using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TPUInfo;
using omtx2_sdk::TPUResourceInfo;

struct Tree {
    TDomainInfo root;
    TPUInfo station;
    TPUResourceInfo online, offline;
    Tree()
    {
        root.strPUResType = "DOMAIN";
        root.strName = "平台";
        station.strPUResType = "ST";
        station.strModel = "WENC";
        station.strName = "一号站";
        online.strPUResType = "IV";
        online.strName = "大门";
        online.strPUID = "PU1";
        offline.strPUResType = "IV";
        offline.strName = "操场";
        offline.bOnline = false;
        root.vctPUInfo = {&station};
    }
};

class SearchPlanTest : public StorageTest {
protected:
    std::shared_ptr<SearchPlanController> open(std::vector<TPUResourceInfo*> nodes)
    {
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
        auto s = std::make_shared<SearchPlanController>();
        s->setVctRes(std::move(nodes));
        push(s);
        for (int i = 0; i < 2000 && s->loading(); ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pump();
        return s;
    }
    Tree tree;
};

TEST_F(SearchPlanTest, OnlyTheVideoInputsAreListed)
{
    auto s = open({&tree.root, &tree.station, &tree.online, &tree.offline, &tree.root});
    EXPECT_EQ(s->startTime(), 1434067200 - 86400);
    EXPECT_EQ(s->endTime(), 1434067200);
    ASSERT_EQ(s->resoureArray().size(), 2u);
    EXPECT_EQ(s->resoureArray()[0].nsResName, QStringLiteral("大门"));
    EXPECT_EQ(s->resoureArray()[0].row, 2);
    EXPECT_EQ(s->resoureArray()[1].image.pixels(), ui::Image::named("Video-1.png").pixels());
    EXPECT_EQ(s->tableView()->numberOfRows(2), 2);
    EXPECT_TRUE(nav->view()->isUserInteractionEnabled());
    uitest::shot(&app().window(), "search_plan");
}

TEST_F(SearchPlanTest, FewerThanTwoEntriesLeaveTheThirdSectionEmpty)
{
    for (auto nodes : {std::vector<TPUResourceInfo*>{}, std::vector<TPUResourceInfo*>{&tree.online}}) {
        auto s = open(nodes);
        EXPECT_EQ(s->tableView()->numberOfRows(2), 0);
        nav->popViewController(false);
        pump();
    }
}

TEST_F(SearchPlanTest, ADateBeforeAnyTimeRowChangesTheEndTime)
{
    auto s = open({});
    ui::DatePicker picker;
    picker.setDate(QDateTime::fromSecsSinceEpoch(1434000000));
    s->loadSelectDate(picker);
    EXPECT_EQ(s->endTime(), 1434000000 / 60 * 60) << "the picker keeps whole minutes";
    EXPECT_EQ(s->startTime(), 1434067200 - 86400);
}

TEST_F(SearchPlanTest, TheStartRowOpensThePopoverThatSetsTheStart)
{
    auto s = open({});
    s->tableView()->tapRow({0, 0});
    pump();
    EXPECT_EQ(s->selectRow(), 0);
    ASSERT_TRUE(s->popoverController());
    EXPECT_TRUE(s->popoverController()->isPopoverVisible());
    EXPECT_EQ(s->popoverController()->popoverContentSize(), QSizeF(320, 240));
    auto* picker = dynamic_cast<ui::DatePicker*>(
        s->popoverController()->contentViewController()->view()->findChild<ui::DatePicker*>());
    ASSERT_TRUE(picker);
    picker->step(ui::DatePicker::Component::Day, -1);
    EXPECT_EQ(s->startTime(), (1434067200 - 86400 - 86400) / 60 * 60);
    s->popoverController()->dismissPopover(false);
}

TEST_F(SearchPlanTest, AVideoInputOpensTheResultListForTheWindow)
{
    auto s = open({&tree.root, &tree.online});
    s->tableView()->tapRow({2, 0});
    pump();
    auto* list = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->pRes(), &tree.online);
    EXPECT_EQ(list->uiBeginTime(), 1434067200u - 86400u);
    EXPECT_EQ(list->uiEndTime(), 1434067200u);
    for (int i = 0; i < 2000 && list->deliveries() == 0; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(SearchPlanTest, TheFadedPickerAndTheLeftScreenTakeNoTouch)
{
    int taps = 0;
    auto* below = new ui::Button(QRectF(10, 300, 100, 40));
    below->addTarget(ui::ControlEvent::TouchUpInside, [&] { ++taps; });
    nav->viewControllers().front()->view()->addSubview(below);
    auto s = open({});
    ASSERT_TRUE(s->backgroundView());
    EXPECT_TRUE(s->backgroundView()->isHiddenView()) << "transparent at first";
    s->animatePicker(true, s->endTime());
    advance(0.3);
    EXPECT_FALSE(s->backgroundView()->isHiddenView());
    s->handleTap();
    advance(0.3);
    EXPECT_EQ(s->backgroundView()->alpha(), 0);
    EXPECT_TRUE(s->backgroundView()->isHiddenView());
    nav->popViewController(false);
    pump();
    s.reset();
    pump();
    uitest::tapAt(&app().window(), QPointF(60, 320 + 64));
    pump();
    EXPECT_EQ(taps, 1) << "the click reaches the screen below";
}

} // namespace
