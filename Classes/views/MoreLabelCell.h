// The list row of rosters, contact lists, message records and comments: a rounded avatar,
// a title and a time on the first line, a second line with faces, a multi-line message
// with faces and links, and a count badge at the avatar's top-right corner. Main thread.
#pragma once

#include "Classes/views/CoreLabel.h"
#include "Classes/views/MCGifEmojiLabel.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TableView.h"

#include <QSizeF>
#include <QString>

#include <string>

namespace kv {

class MoreLabelCell : public ui::TableViewCell {
public:
    static constexpr int kAvatarTag = 1001;
    static constexpr int kTitleTag = 1002;
    static constexpr int kSecondTag = 1003;
    static constexpr int kTimeTag = 1004;

    // An avatar of 45 x 45 unless given. The row is made 320 x 44 unless a row size is
    // given: labels that stretch with the row start from it (a row made at its list's
    // height keeps its message line the height that line needs).
    MoreLabelCell(Style style, const QString& reuseIdentifier, const QSizeF& imgeSize = QSizeF(45, 45),
                  const QSizeF& rowSize = QSizeF());

    // The height of a row showing `text` as its message: measured for the part that the
    // message label lays out (laidOutPartOf).
    static double calculateHeight(const QString& text);
    // Where the message line starts in a row as made, under the title (7 + 18) and the
    // second line (6 + 15), 5 points apart; it ends kMessageBottom above the row's end.
    static constexpr double kMessageTop = 7 + 18 + 6 + 15 + 5;
    static constexpr double kMessageBottom = 3;

    // The avatar shows the placeholder, then the picture of the address (through
    // `manager`, the shared downloader when null).
    void setImageUrl(const std::string& url, const ui::Image& placeHolder, WebImageManager* manager = nullptr);
    // A non-empty text shows the badge; an empty one does not hide it.
    void setBubbleText(const QString& text);
    // The message, faces drawn, in the system font of 16 points.
    void setMsgContent(const QString& text);
    // The second line, faces inlined.
    void setSecondLabel(const QString& text);

    // Clears the four labels and hides the badge.
    void prepareForReuse() override;

    ui::ImageView* avatarImageView() const { return m_avatar; }
    ui::Label* titleLabel() const { return _titleLabel; }
    ui::Label* timeLabel() const { return _timeLabel; }
    CoreLabel* secLabel() const { return _secLabel; }
    MCGifEmojiLabel* thirdLabel() const { return _thirdLabel; }
    ui::ImageView* bubbleView() const { return m_bubble; }
    ui::Label* tipTextLabel() const { return m_tipTextLabel; }
    const QString& tipText() const { return _tipText; }

protected:
    void layoutSubviews() override;

private:
    void setupWithSize(const QSizeF& size);

    // The title's width as the row was made: the least it gets however narrow the row.
    double m_titleMinWidth = 0;

    ui::ImageView* m_avatar = nullptr;
    ui::Label* _titleLabel = nullptr;
    ui::Label* _timeLabel = nullptr;
    CoreLabel* _secLabel = nullptr;
    MCGifEmojiLabel* _thirdLabel = nullptr;
    ui::ImageView* m_bubble = nullptr;
    ui::Label* m_tipTextLabel = nullptr;
    QString _tipText;
};

} // namespace kv
