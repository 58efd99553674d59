// Tabs of screens with a bar of titles at the bottom.
#pragma once

#include "Platform/UI/ViewController.h"

namespace ui {

class Button;

class TabBarController : public ViewController {
public:
    TabBarController();
    ~TabBarController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return m_tabs; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs);
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    ViewController* selectedViewController() const;

    // Selected-title colour of the items (set once at start-up).
    static QColor& selectedTitleColor();
    static constexpr double kTabBarHeight = 49;

protected:
    void loadView() override;
    void forwardAppearance(bool appearing, bool begin, bool animated) override;

private:
    void rebuildBar();

    std::vector<std::shared_ptr<ViewController>> m_tabs;
    int m_selected = -1;
    View* m_content = nullptr;
    View* m_bar = nullptr;
};

} // namespace ui
