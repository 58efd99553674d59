/*
 * Builds a camera thumbnail row in which the picture fills the cell and is the parent of every
 * other view (dimming layer, labels, icons and button), which it clips to its bounds. setCamera
 * keeps a copy of the camera, fills the texts and asks for layout. layoutSubviews then sizes each
 * label to its one-line text and places it around the picture. The open-file button's action
 * passes the stored camera to the delegate, when one is set.
 */
#include "Classes/video/CameraListCell.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"

namespace kv::video {

namespace {

// An unset value gives an empty string, so a camera without a play count shows "播放次".
QString textCameraListCell(const kv::model::Text& t)
{
    return t ? QString::fromStdString(*t) : QString();
}

// A label's own size on one line.
QSizeF fitted(ui::Label* label)
{
    // The huge bound lets the label report its natural, unwrapped size.
    return label->sizeThatFits(QSizeF(1e6, 1e6));
}

} // namespace

CameraListCell::CameraListCell(Style style, const QString& reuseIdentifier) : ui::TableViewCell(style, reuseIdentifier)
{
    m_cameraImageView = new ui::ImageView();
    m_cameraImageView->setMasksToBounds(true);
    m_cameraImageView->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_cameraImageView->setUserInteractionEnabled(true);
    addSubview(m_cameraImageView);

    m_dimming = new ui::View();
    // 0.3 × 255 + 0.5 = 77.0, which truncates to 77: a black layer at about 30% opacity.
    m_dimming->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(0.3 * 255 + 0.5)));
    m_dimming->setUserInteractionEnabled(false);
    m_cameraImageView->addSubview(m_dimming);

    m_nameLabel = new ui::Label();
    m_nameLabel->setTextColor(Qt::white);
    m_cameraImageView->addSubview(m_nameLabel);

    m_playTimes = new ui::Label();
    m_playTimes->setTextColor(Qt::white);
    m_cameraImageView->addSubview(m_playTimes);

    m_playIcon = new ui::ImageView(ui::Image::named("cameraplaybut.png"));
    m_playIcon->setUserInteractionEnabled(false);
    m_cameraImageView->addSubview(m_playIcon);

    m_timeAreaIcon = new ui::ImageView(ui::Image::named("useable_timearea.png"));
    m_cameraImageView->addSubview(m_timeAreaIcon);

    m_useableTimeLabel = new ui::Label();
    m_useableTimeLabel->setTextColor(Qt::white);
    m_useableTimeLabel->setFont(ui::Label::systemFont(13));
    m_cameraImageView->addSubview(m_useableTimeLabel);

    m_openFileButton = new ui::Button();
    m_openFileButton->setObjectName(QStringLiteral("openFileButton"));
    m_openFileButton->setImage(ui::Image::named("openfile.png"));
    m_openFileButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { openFileAction(); });
    m_cameraImageView->addSubview(m_openFileButton);
}

void CameraListCell::setCamera(const kv::model::Camera& camera)
{
    // The copy is what the delegate later receives from the button actions.
    m_camera = camera;
    m_nameLabel->setText(textCameraListCell(camera.name));
    m_playTimes->setText(QStringLiteral("播放%1次").arg(textCameraListCell(camera.playedTimes)));
    m_useableTimeLabel->setText(useableTimeFor(camera).join(QStringLiteral(" ")));
    setNeedsLayout();
}

void CameraListCell::setCameraImage(const ui::Image& image)
{
    m_cameraImageView->setImage(image);
}

// For windows 08:00–12:00 and 14:00–18:00 this gives "08:00-12:00" and "14:00-18:00". An absent or
// empty window list gives "全天开放" alone.
QStringList CameraListCell::useableTimeFor(const kv::model::Camera& camera, bool* /*enable: not written*/)
{
    QStringList out;
    if (camera.enableTimes) {
        for (const auto& w : *camera.enableTimes)
            out << QStringLiteral("%1-%2").arg(textCameraListCell(w.begintime), textCameraListCell(w.endtime));
    }
    if (out.isEmpty())
        out << QStringLiteral("全天开放");
    return out;
}

double CameraListCell::calculatedheight()
{
    // This uses the screen's width, not the cell's. For example, a 375-point screen gives 375 × 9
    // / 16 = 210.9375, plus 35, which is 245.9375.
    return ui::Application::shared().device().screenSize.width() * 9 * 0.0625 + 35;
}

void CameraListCell::openFileAction()
{
    platform::logDebug("video", "openFileAction.........");
    // Without a delegate the tap only logs.
    if (m_delegate)
        m_delegate->openLoaclFile(m_camera);
}

void CameraListCell::playVideoAction()
{
    platform::logDebug("video", "playVideoAction........");
    if (m_delegate)
        m_delegate->playVideo(m_camera);
}

void CameraListCell::useableTimeAction()
{
    // This only logs; nothing else happens.
    platform::logDebug("video", "useableTimeAction........");
}

void CameraListCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const QRectF b = bounds();
    // Pinned to the cell's top and sides, 5 points above its bottom.
    m_cameraImageView->setFrame(QRectF(0, 0, b.width(), std::max(0.0, b.height() - 5)));
    const QRectF p = m_cameraImageView->bounds();
    m_dimming->setFrame(p);

    const QSizeF name = fitted(m_nameLabel);
    m_nameLabel->setFrame(QRectF(8, 8, std::min(name.width(), p.width() - 16), name.height()));
    const QSizeF plays = fitted(m_playTimes);
    // The play count is right-aligned 8 points from the picture's edge and centred vertically on
    // the name.
    m_playTimes->setFrame(QRectF(p.width() - 8 - plays.width(), m_nameLabel->frame().center().y() - plays.height() / 2,
                                 plays.width(), plays.height()));

    m_playIcon->setFrame(QRectF(p.center().x() - 20, p.center().y() - 20, 40, 40));

    const QSizeF area = m_timeAreaIcon->intrinsicContentSize();
    // The time-area icon sits 10 points in from the left and bottom edges at its own image size.
    m_timeAreaIcon->setFrame(QRectF(10, p.height() - 10 - area.height(), area.width(), area.height()));
    const double middle = m_timeAreaIcon->frame().center().y();
    const QSizeF hours = fitted(m_useableTimeLabel);
    const double hoursX = m_timeAreaIcon->frame().right() + 8;
    // Reserving 56 points leaves room for the 40-point button, its 8-point right margin and an
    // 8-point gap before it.
    m_useableTimeLabel->setFrame(QRectF(hoursX, middle - hours.height() / 2,
                                        std::min(hours.width(), std::max(0.0, p.width() - hoursX - 56)),
                                        hours.height()));
    // The 40 × 35 button is centred vertically on the time-area icon.
    m_openFileButton->setFrame(QRectF(p.width() - 8 - 40, middle - 35.0 / 2, 40, 35));
}

} // namespace kv::video
