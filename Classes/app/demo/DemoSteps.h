// The steps of the demonstration run (kinderview --demo-shots) after the sign-in, in the
// order they run; each ends with a picture of its own.
//  - The camera road: the camera list, opened by its class name on the signed-in
//    navigation container ("03-camera-list", once its cameras are listed), then the first
//    camera's live video ("04-live-video", once a picture was drawn; the step fails when
//    none is).
//  - The storage road: a snapshot of the playing camera, then the storage menu opened by
//    its class name as its main-menu item opens it ("04a-storage-menu"), its local
//    snapshots ("04b-local-snapshots", once the snapshot is listed) and the first of them
//    in the picture display ("04c-picture-display", once the picture is shown); then,
//    back on the main screen, the search plan opened by a tap on its menu item
//    "kSearchPlan" ("04d-search-plan", once it offers the platform's cameras) and the demo camera's
//    platform recordings of the day they were made ("04e-platform-recordings", once
//    listed).
//  - The notices road: back on the main screen, the notices entry opened as its menu item
//    "kNotice" opens it, the news tab ("demo_news", once its rows are in), the notices tab
//    ("demo_notices") and the first notice whose text has no page of its own
//    ("demo_notice_detail").
//  - The attendance and lecture road: from the main screen, the account's babies are
//    fetched (a teacher's baby store is empty until then), the punch screen punches for
//    the active baby ("demo_punch" with "打卡成功"), then the expert lectures open as the
//    menu item "kExpert" opens them and their live lecture plays on the stand-in camera
//    ("demo_lecture").
//  - Chat and moments: the conversation list ("消息记录"), the class group chat once the
//    message waiting in the mailbox has arrived, a sent text with a face ("demo_chat"),
//    the moments feed with its photos ("demo_moments") and its first moment
//    ("demo_moment_detail").
//  - The roster road: the class roster opened by its class name as its menu item opens it
//    ("demo_roster", once it lists the class's babies), back on the main screen the
//    cookbook opened the same way ("demo_cookbook", once it shows its days), and the main
//    screen once more after a visit of the roster ("demo_main_after_roster"): each with
//    its own bar and its content below it.
#pragma once

#include "Classes/app/demo/DemoDriver.h"

#include <chrono>
#include <vector>

namespace kv::app::demo {

using Done = DemoDriver::Done;

// How often a step looks again for what it waits for; each road says how long it waits
// as a count of these.
inline constexpr std::chrono::milliseconds kPoll{250};

std::vector<DemoDriver::Step> cameraSteps();
std::vector<DemoDriver::Step> storageSteps();
std::vector<DemoDriver::Step> noticeSteps();
std::vector<DemoDriver::Step> attendanceSteps();
std::vector<DemoDriver::Step> socialSteps();
std::vector<DemoDriver::Step> rosterSteps();

// Every step above, in that order.
std::vector<DemoDriver::Step> allSteps();

} // namespace kv::app::demo
