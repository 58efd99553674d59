/*
 * Joins the six roads' steps into one list, road after road, with each road's steps kept in their
 * own order.
 */
#include "Classes/app/demo/DemoSteps.h"

namespace kv::app::demo {

std::vector<DemoDriver::Step> allSteps()
{
    std::vector<DemoDriver::Step> all;
    for (auto road : {cameraSteps, storageSteps, noticeSteps, attendanceSteps, socialSteps, rosterSteps}) {
        for (auto& step : road())
            all.push_back(std::move(step));
    }
    return all;
}

} // namespace kv::app::demo
