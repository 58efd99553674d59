#include "Classes/video/CameraDiscussTableViewCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"

#include <algorithm>

namespace kv::video {

namespace {

const QString kTagOpening = QStringLiteral("#[face/png/");
constexpr qsizetype kNameLength = 16;
constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";

QString text(const kv::model::Text& t)
{
    return QString::fromStdString(t.value_or(std::string()));
}

bool isWebAddress(const std::string& url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

} // namespace

CameraDiscussTableViewCell::CameraDiscussTableViewCell(Style style, const QString& reuseIdentifier, const QSizeF& size,
                                                       const kv::model::LiveCameraDiscuss&, kv::WebImageManager* images)
    : ui::TableViewCell(style, reuseIdentifier), m_images(images)
{
    setupWithSize(size);
}

void CameraDiscussTableViewCell::setupWithSize(const QSizeF& size)
{
    m_width = size.width();
    m_height = size.height();
    const double W = m_width, H = m_height;
    ui::View* content = contentView();

    m_imageView = new ui::ImageView(QRectF(5, 5, H - 10, H - 10));
    m_imageView->setObjectName(QStringLiteral("avatarView"));
    // The avatar is round whatever picture the author has: the row's own colour shows in
    // its corners, and the frame over it draws only the rim.
    m_imageView->setCornerRadius((H - 10) / 2);
    m_imageView->setMasksToBounds(true);
    content->addSubview(m_imageView);
    m_backGroundImageView = new ui::ImageView(QRectF(5, 5, H - 10, H - 10));
    m_backGroundImageView->setImage(ui::Image::named("moment_face.png"));
    content->addSubview(m_backGroundImageView);

    m_nameLabel = new ui::Label(QRectF(H, 5, 100, 15));
    m_nameLabel->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_nameLabel->setFont(ui::Label::systemFont(13));
    content->addSubview(m_nameLabel);

    m_timeLabel = new ui::Label(QRectF(W - 100, 5, 95, 10));
    m_timeLabel->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_timeLabel->setFont(ui::Label::systemFont(10));
    content->addSubview(m_timeLabel);

    m_sendFailedButton = new ui::Button(QRectF(W - 70, 5, 70, 30));
    m_sendFailedButton->setTitle(QStringLiteral("发送失败"));
    m_sendFailedButton->setTitleColor(Qt::red);
    m_sendFailedButton->setTitleFont(ui::Label::systemFont(13));
    m_sendFailedButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { sendAgainAction(); });
    content->addSubview(m_sendFailedButton);

    m_contentLabel = new kv::CoreLabel(QRectF(H, 20, W - H, H - 20));
    m_contentLabel->setNumberOfLines(2);
    m_contentLabel->setFont(ui::Label::systemFont(14));
    content->addSubview(m_contentLabel);
}

void CameraDiscussTableViewCell::setLiveCameraDis(const kv::model::LiveCameraDiscuss& comment)
{
    // The label adds its faces later on the main queue: filling the row again with the
    // same comment before then would add them twice.
    const auto same = [](const kv::model::LiveCameraDiscuss& a, const kv::model::LiveCameraDiscuss& b) {
        return a.index == b.index && a.content == b.content && a.name == b.name && a.photoUrl == b.photoUrl &&
               a.sendTime == b.sendTime && a.isSendOK == b.isSendOK;
    };
    if (m_filled && same(comment, m_comment))
        return;
    m_filled = true;
    m_comment = comment;
    upDataCellContent();
}

void CameraDiscussTableViewCell::upDataCellContent()
{
    // A picture address that came from a peer is fetched only from the web.
    const std::string photo = m_comment.photoUrl.value_or(std::string());
    if (photo.empty() || !isWebAddress(photo)) {
        kv::cancelCurrentImageLoad(*m_imageView);
        m_imageView->setImage(ui::Image::named("no_pic_contact"));
    } else {
        kv::WebImageTransformManager::shareManager().setImageUrl(photo, QSizeF(m_height, m_height),
                                                                 kv::WebImageTransformManager::Avatar);
        kv::setImageWithURL(*m_imageView, photo, {}, 0, {}, m_images);
    }
    m_nameLabel->setText(text(m_comment.name));
    m_timeLabel->setHiddenView(!m_comment.isSendOK);
    m_sendFailedButton->setHiddenView(m_comment.isSendOK);
    if (m_comment.isSendOK)
        m_timeLabel->setText(setTimeLabelText(text(m_comment.sendTime)));

    const QString content = text(m_comment.content);
    m_contentLabel->setText(content);
    const Faces scanned = scanFaces(content);
    if (!scanned.text.isEmpty()) {
        m_contentLabel->setText(scanned.text);
        for (const ui::TextRange& r : answerRanges(scanned.text))
            m_contentLabel->addAttr(0, kv::colorFromHex(kAnswerColour), r);
    }
    for (const auto& [location, name] : scanned.faces)
        m_contentLabel->addImage(ui::Image::named(name), QSizeF(0, 0), QPointF(0, -3), static_cast<uint64_t>(location));
    m_contentLabel->updateLabelStyle();
}

QString CameraDiscussTableViewCell::setTimeLabelText(const QString& sendTime) const
{
    const auto wall = platform::Clock::current().wallNow();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    return relativeTime(sendTime, QDateTime::fromMSecsSinceEpoch(ms));
}

void CameraDiscussTableViewCell::sendAgainAction()
{
    platform::logInfo("comments", "sendagain.....");
    if (m_delegate)
        m_delegate->sendLiveCameraDiscussAgain(m_comment);
}

QString CameraDiscussTableViewCell::relativeTime(const QString& sendTime, const QDateTime& now)
{
    const QDateTime sent = QDateTime::fromString(sendTime, QString::fromLatin1(kTimeFormat));
    if (!sent.isValid())
        return sendTime;
    const qint64 s = sent.secsTo(now);
    if (s <= 299)
        return QStringLiteral("刚刚");
    if (s <= 3599)
        return QStringLiteral("%1分钟前").arg(s / 60);
    if (s <= 86399)
        return QStringLiteral("%1小时前").arg(s / 3600);
    if (sendTime.size() < 10)
        return sendTime;
    return sendTime.mid(5, 5);
}

CameraDiscussTableViewCell::Faces CameraDiscussTableViewCell::scanFaces(const QString& content)
{
    // The text comes out as rewriting it tag by tag from the left would leave it, built
    // in one pass. The result grows at its end: everything before the leftmost tag is
    // final, save an opening that a tag's removal completes across the join, which the
    // check at each '/' finds as the tag-by-tag scan would. A tag's "]#" is the first
    // after its name, and lies beyond every "]#" replaced so far: the search for it goes
    // on from where the last one stopped, and each character is read a few times at most.
    Faces out;
    out.text.reserve(content.size());
    qsizetype next = 0;            // the next character of `content` to read
    std::vector<qsizetype> closes; // each replaced "]#": it reads as one space
    std::size_t pending = 0;       // the first of them not yet read past
    qsizetype searched = 0;        // no "]#" is left unread before this place
    const auto read = [&](QChar& c) {
        while (next < content.size()) {
            const qsizetype at = next++;
            ++out.work;
            if (pending < closes.size() && at == closes[pending] + 1) {
                ++pending; // the replaced "]#"'s '#'
                continue;
            }
            c = pending < closes.size() && at == closes[pending] ? QChar(u' ') : content[at];
            return true;
        }
        return false;
    };
    const auto readRest = [&] {
        for (QChar c; read(c);)
            out.text += c;
    };
    for (QChar c; read(c);) {
        out.text += c;
        if (c != u'/' || !out.text.endsWith(kTagOpening))
            continue;
        const qsizetype at = out.text.size() - kTagOpening.size();
        QString name;
        while (name.size() < kNameLength && read(c))
            name += c;
        const qsizetype from = std::max(next, searched);
        const qsizetype close = name.size() < kNameLength ? -1 : content.indexOf(QStringLiteral("]#"), from);
        out.work += (close < 0 ? content.size() : close + 2) - from;
        if (close < 0) {
            // An incomplete tag ends the scan: the rest stays as it stands.
            out.text += name;
            readRest();
            break;
        }
        out.faces.emplace_back(at, name);
        out.text.truncate(at);
        closes.push_back(close);
        searched = close + 2;
    }
    return out;
}

std::vector<ui::TextRange> CameraDiscussTableViewCell::answerRanges(const QString& text)
{
    std::vector<ui::TextRange> out;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at > 0)
        out.push_back({0, static_cast<int>(at)});
    const qsizetype colon = text.indexOf(QStringLiteral(" : "));
    if (colon >= 0) {
        const qsizetype from = at >= 0 ? at + 1 : 0;
        if (colon > from)
            out.push_back({static_cast<int>(from), static_cast<int>(colon - from)});
    }
    return out;
}

} // namespace kv::video
