// A self-sizing comment row (name, time, text) of the lecture comment list; the video
// screen also uses one to measure the rows' heights.
#pragma once

#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

namespace kv::video {

class VideoCommentCell : public ui::TableViewCell {
public:
    explicit VideoCommentCell(Style style = Style::Default, const QString& reuseIdentifier = {});

    ui::ImageView* avatarImageView() const { return nullptr; } // declared, never made
    ui::Label* nameLabel() const { return m_nameLabel; }
    ui::Label* contentLabel() const { return m_contentLabel; }
    ui::Label* timeLabel() const { return m_timeLabel; }

    // The height the content needs at `width`: the name row, 8 points, the text, the
    // margins of 10 above and below.
    double fittingHeight(double width);

protected:
    void layoutSubviews() override;

private:
    void place(double width);

    ui::Label* m_nameLabel = nullptr;
    ui::Label* m_contentLabel = nullptr;
    ui::Label* m_timeLabel = nullptr;
};

} // namespace kv::video
