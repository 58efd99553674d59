// A moment's page in the main screen's banner: its first photo on the left, the sender
// and the text beside it, and the time at the top right.
#pragma once

#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"

namespace kv::shell {

class MainAdView : public ui::View {
public:
    // Lays the four parts out for the frame's width W: the photo at (5, 5, 80, 80), the
    // sender at (110, 10, W - 120, 25), the text at (110, 32.5, W - 120, 35), the time at
    // (W - 75, 5, 75, 16), kept at the right edge.
    explicit MainAdView(const QRectF& frame, ui::View* parent = nullptr);

    ui::ImageView* imageView() const { return m_imageView; }
    ui::Label* senderLabel() const { return m_senderLabel; }
    ui::Label* label() const { return m_label; }
    ui::Label* timeLabel() const { return m_timeLabel; }

private:
    ui::ImageView* m_imageView;
    ui::Label* m_senderLabel;
    ui::Label* m_label;
    ui::Label* m_timeLabel;
};

} // namespace kv::shell
