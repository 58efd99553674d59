// A pop-up row of picture buttons on the popover base: it lays out the buttons it is
// given across its width and fades in and out.
#pragma once

#include "Classes/views/PopoverView.h"
#include "Platform/UI/Button.h"

#include <QStringList>

#include <vector>

namespace kv::video {

class VideoToolBar : public kv::PopoverView {
public:
    VideoToolBar(const QSizeF& size, ui::View* parentView);

    // Adds the buttons (the bar takes them) with their pictures: name i for the normal
    // state, name i + "-s" for the selected one. A phone spreads them between 10-point
    // margins; a tablet centres them side by side.
    void addButtons(const std::vector<ui::Button*>& buttons, const QStringList& titles);
    // Fades in (or out and away) over 0.35 s.
    void show();
    void dismiss();

    const std::vector<ui::Button*>& array() const { return m_array; }

    static constexpr double kButtonWidth = 50;
    static constexpr double kButtonHeight = 53;
    static constexpr double kFadeSeconds = 0.35;

private:
    std::vector<ui::Button*> m_array;
    int m_fade = 0;
};

} // namespace kv::video
