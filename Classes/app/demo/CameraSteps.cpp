/*
 * Builds the camera road's two steps. The first pushes a camera list made by its class name and
 * polls it until it has finished loading and lists at least one camera. The second taps the list's
 * first row and polls the screen on top until its image view holds a picture. Both waits re-post
 * themselves on the main queue every kPoll and count down a budget; when the budget runs out they
 * report failure under the step's picture name. A pause comes before each success report so the
 * screen can draw. The second step expects the list from the first to still be the top screen.
 */
#include "Classes/app/demo/DemoSteps.h"

#include "Classes/app/demo/DemoViews.h"

#include "Classes/video/ResourcesListController.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TableView.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace kv::app::demo {
namespace cameraRoad {

using kv::video::ResourcesListController;
using kv::video::VideoPlayViewController;

namespace {

using namespace std::chrono_literals;
// 30 s divided by the 250 ms kPoll gives 120 polls.
constexpr int kListPolls = 30s / kPoll;    // for the camera list's answer
// 40 s divided by the 250 ms kPoll gives 160 polls.
constexpr int kPicturePolls = 40s / kPoll; // for the login, the stream start and a picture

// The list is held weakly, so a pending poll does not keep it alive. A list that has gone away
// ends the step as failed.
void waitForCameras(std::weak_ptr<ResourcesListController> weak, int left, Done done)
{
    auto list = weak.lock();
    if (!list) {
        done("03-camera-list", false);
        return;
    }
    // Both conditions must hold. While the list is still loading, cameras already in the array are
    // not taken as its final answer.
    if (!list->isLoading() && !list->cameraArray().empty()) {
        platform::MainQueue::postAfter(500ms, nullptr, [done] { done("03-camera-list", true); });
        return;
    }
    if (left <= 0) {
        std::printf("demo: the camera list shows no camera\n");
        done("03-camera-list", false);
        return;
    }
    platform::MainQueue::postAfter(kPoll, nullptr, [weak, left, done] { waitForCameras(weak, left - 1, done); });
}

void waitForPicture(int left, Done done)
{
    ui::NavigationController* nav = rootNavigation();
    // The top screen is looked up again on every poll, so the video screen is found once it tops
    // the stack.
    auto* video = nav ? dynamic_cast<VideoPlayViewController*>(nav->topViewController()) : nullptr;
    auto* picture = findView<ui::ImageView>(video, QStringLiteral("imageView"));
    if (picture && !picture->image().isNull()) {
        platform::MainQueue::postAfter(1s, nullptr, [done] { done("04-live-video", true); });
        return;
    }
    if (left <= 0) {
        std::printf("demo: the live video drew no picture\n");
        done("04-live-video", false);
        return;
    }
    platform::MainQueue::postAfter(kPoll, nullptr, [left, done] { waitForPicture(left - 1, done); });
}

} // namespace

std::vector<DemoDriver::Step> steps()
{
    auto openList = [](Done done) {
        ui::NavigationController* nav = rootNavigation();
        auto list = std::dynamic_pointer_cast<ResourcesListController>(
            ui::ViewControllerRegistry::make("ResourcesListController"));
        if (!nav || !list) {
            std::printf("demo: no camera list to open\n");
            done("03-camera-list", false);
            return;
        }
        nav->pushViewController(list, true);
        waitForCameras(list, kListPolls, done);
    };
    auto openCamera = [](Done done) {
        ui::NavigationController* nav = rootNavigation();
        auto* list = nav ? dynamic_cast<ResourcesListController*>(nav->topViewController()) : nullptr;
        auto* rows = findView<ui::TableView>(list, QStringLiteral("tableViewResourcesList"));
        if (!rows) {
            done("04-live-video", false);
            return;
        }
        // Section 0, row 0 is the first camera listed.
        rows->tapRow({0, 0});
        waitForPicture(kPicturePolls, done);
    };
    // The order matters: openCamera looks for the list that openList pushed on top of the
    // navigation stack.
    return {openList, openCamera};
}

} // namespace cameraRoad

std::vector<DemoDriver::Step> cameraSteps()
{
    return cameraRoad::steps();
}

} // namespace kv::app::demo
