// The demo platform (demo-platform.json, built into the stand-in): a system
// "Kinder Demo" whose root lists the storage unit, a school domain with two
// class domains holding one camera each (the second a CEFS device), two
// logic groups, stored recordings and snapshots on the platform, on a FAT32
// card and on the CEFS device (their bytes made at build time), and GPS
// tracks.
#pragma once

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/PlatformModel.h"

namespace standin {

PlatformModel demoPlatform();

// Makes the server answer the platform's queries from the demo platform.
void installDemoPlatform(AccessServer& server);

}  // namespace standin
