// The shell's containers and its small placeholder classes.
#pragma once

#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TabBarController.h"

namespace kv::shell {

// The navigation container of the main screen and of the screens the More menu presents.
// Only the live video screen may turn the phone; every other screen stays portrait.
class RootNavViewController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;

    static constexpr const char* kVideoScreenClass = "VideoPlayViewController";

    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override;
    // The older systems' question, per orientation.
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation o);
};

// Tab container whose content never runs under the bars, with the standard back item.
class CustomEdgeTabBarController : public ui::TabBarController {
public:
    void viewDidLoad() override;
};

// A screen with the background 0xF8E888 and nothing else.
class AdViewController : public ui::ViewController {
public:
    void viewDidLoad() override;
};

} // namespace kv::shell
