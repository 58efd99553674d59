// One resource-tree node as a table row: its name, icon, counts and online state. The
// class name is spelled so; the camera and tree lists build them.
#pragma once

#include "Classes/model/Records.h"
#include "Platform/UI/Image.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace omtx2_sdk {
class TPUResourceInfo;
}

namespace kv::video {

struct NSResObect {
    QString nsResName;
    int64_t row = 0;               // position in the source list
    int64_t allResCount = 0;       // counted members (stations of a domain, video inputs of a group node)
    int64_t allOnlineResCount = 0; // how many of them are online
    ui::Image image;
    bool bOnline = true;
    omtx2_sdk::TPUResourceInfo* pPUResInfo = nullptr; // not owned
    std::vector<kv::model::ViewingWindow> enableTimes;
};

} // namespace kv::video
