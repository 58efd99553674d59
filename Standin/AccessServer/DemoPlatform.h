// A small platform for the demo and screen tests: one school domain with one
// class domain holding one online camera (video, audio in, audio out).
#pragma once

#include "Standin/AccessServer/AccessServer.h"

#include <string>

namespace standin {

struct DemoPlatform {
    std::string systemName = "Kinder Demo";
    std::string schoolDomain = "school1";
    std::string classDomain = "class1";
    std::string puid = "151000000000000001";
    std::string cameraName = "Classroom camera";
};

// Fills the server's reply tables so the resource-tree queries are answered.
void installDemoPlatform(AccessServer& server, const DemoPlatform& demo = {});

}  // namespace standin
