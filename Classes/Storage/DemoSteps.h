// The storage road of the demonstration run (kinderview --demo-shots), after the live
// video: a snapshot of the playing camera, then the storage menu opened by its class name
// as its main-menu item opens it ("04a-storage-menu"), its local snapshots
// ("04b-local-snapshots", once the snapshot is listed) and the first of them in the
// picture display ("04c-picture-display", once the picture is shown); then the search
// plan opened by its class name as its main-menu item opens it ("04d-search-plan", once
// it offers the platform's cameras) and the demo camera's platform recordings of the day
// they were made ("04e-platform-recordings", once listed).
#pragma once

#include "Classes/shell/DemoDriver.h"

#include <vector>

namespace kv::storage {

std::vector<kv::shell::DemoDriver::Step> storageDemoSteps();

} // namespace kv::storage
