// A live comment under the picture: the author's round avatar, name, relative send time,
// and the text with its faces inline and the answered author's name in colour. A comment
// the server refused shows a red "发送失败" button in place of the time; tapping it asks
// the delegate to send the comment again.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/views/CoreLabel.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>

#include <utility>
#include <vector>

namespace kv::video {

class CameraDiscussTableViewCellDelegate {
public:
    virtual ~CameraDiscussTableViewCellDelegate() = default;
    virtual void sendLiveCameraDiscussAgain(const kv::model::LiveCameraDiscuss& comment) = 0;
};

class CameraDiscussTableViewCell : public ui::TableViewCell {
public:
    static constexpr uint32_t kAnswerColour = 0x3360B8;

    // The comment argument is not used: the list sets each row's with setLiveCameraDis.
    // Avatars come through `images` (the screen's downloader; null: the shared one).
    CameraDiscussTableViewCell(Style style, const QString& reuseIdentifier, const QSizeF& size,
                               const kv::model::LiveCameraDiscuss& comment, kv::WebImageManager* images = nullptr);

    void setLiveCameraDis(const kv::model::LiveCameraDiscuss& comment);
    const kv::model::LiveCameraDiscuss& liveCameraDis() const { return m_comment; }
    void upDataCellContent();
    // The relative time of a send time "yyyy-MM-dd HH:mm:ss" now.
    QString setTimeLabelText(const QString& sendTime) const;
    void sendAgainAction();

    // Not owned; the screen unhooks itself before it goes.
    void setCameraDiscussTableViewCellDelegate(CameraDiscussTableViewCellDelegate* d) { m_delegate = d; }

    // The relative time at `now`: "刚刚" up to 299 s (and for a time ahead of now), whole
    // minutes to 59, whole hours to 23, then the send time's "MM-dd". A text that cannot
    // be read, or is too short for its "MM-dd", is shown as it is.
    static QString relativeTime(const QString& sendTime, const QDateTime& now);
    // Each complete face tag "#[face/png/" + 16-character name + "]#" becomes one space
    // where its face goes (positions in UTF-16 units of the result); an incomplete tag
    // stays as text and ends the scan.
    struct Faces {
        QString text;
        std::vector<std::pair<qsizetype, QString>> faces; // location, picture name
        // Characters the scan read, wrote or moved: what the tests count to hold a row's
        // fill linear in its comment.
        qsizetype work = 0;
    };
    static Faces scanFaces(const QString& content);
    // The ranges drawn in the answer colour: what stands before the first "@", and the
    // name from after that "@" (or the start) up to the first " : ".
    static std::vector<ui::TextRange> answerRanges(const QString& text);

    double cellWidth() const { return m_width; }
    double cellHeight() const { return m_height; }
    ui::ImageView* backGroundImageView() const { return m_backGroundImageView; }
    ui::Label* nameLabel() const { return m_nameLabel; }
    ui::Label* timeLabel() const { return m_timeLabel; }
    kv::CoreLabel* contentLabel() const { return m_contentLabel; }
    ui::Button* sendFailedButton() const { return m_sendFailedButton; }

private:
    void setupWithSize(const QSizeF& size);

    double m_width = 0;
    double m_height = 0;
    kv::model::LiveCameraDiscuss m_comment;
    bool m_filled = false;
    CameraDiscussTableViewCellDelegate* m_delegate = nullptr;
    kv::WebImageManager* m_images = nullptr;
    ui::ImageView* m_imageView = nullptr;
    ui::ImageView* m_backGroundImageView = nullptr;
    ui::Label* m_nameLabel = nullptr;
    ui::Label* m_timeLabel = nullptr;
    kv::CoreLabel* m_contentLabel = nullptr;
    ui::Button* m_sendFailedButton = nullptr;
};

} // namespace kv::video
