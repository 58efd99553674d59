// A thumbnail row of the camera list: the camera's last picture, dimmed, with its name,
// play count, opening hours and a button to the local files.
#pragma once

#include "Classes/model/Records.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

#include <QStringList>

namespace kv::video {

class CameraListCellDelegate {
public:
    virtual ~CameraListCellDelegate() = default;
    virtual void playVideo(const kv::model::Camera& camera) = 0;
    virtual void openLoaclFile(const kv::model::Camera& camera) = 0;
};

class CameraListCell : public ui::TableViewCell {
public:
    explicit CameraListCell(Style style = Style::Default, const QString& reuseIdentifier = {});

    const kv::model::Camera& camera() const { return m_camera; }
    // Name, "播放N次", and the opening windows joined by spaces.
    void setCamera(const kv::model::Camera& camera);
    void setCameraImage(const ui::Image& image);
    // Not owned.
    void setCameraListCellDelegate(CameraListCellDelegate* d) { m_delegate = d; }

    // "begin-end" per window in stored order, or "全天开放" alone without windows.
    static QStringList useableTimeFor(const kv::model::Camera& camera, bool* enable = nullptr);
    // A 16:9 picture of the screen's width plus 35 points.
    static double calculatedheight();

    void openFileAction();
    void playVideoAction();
    void useableTimeAction();

    ui::ImageView* cameraImageView() const { return m_cameraImageView; }
    ui::Label* nameLabel() const { return m_nameLabel; }
    ui::Label* playTimes() const { return m_playTimes; }
    ui::Label* useableTimeLabel() const { return m_useableTimeLabel; }

protected:
    void layoutSubviews() override;

private:
    kv::model::Camera m_camera;
    CameraListCellDelegate* m_delegate = nullptr;
    ui::ImageView* m_cameraImageView = nullptr;
    ui::View* m_dimming = nullptr;
    ui::Label* m_nameLabel = nullptr;
    ui::Label* m_playTimes = nullptr;
    ui::ImageView* m_playIcon = nullptr;
    ui::ImageView* m_timeAreaIcon = nullptr;
    ui::Label* m_useableTimeLabel = nullptr;
    ui::Button* m_openFileButton = nullptr;
};

} // namespace kv::video
