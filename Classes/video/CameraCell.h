// A camera row of the lecture list: the name, a 16:9 picture with a play overlay, a
// title and a description.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

#include <memory>

namespace ui {
class ViewController;
}

namespace kv::video {

class CameraCell;

// What a cell's actions ask: 1 remote recordings, 2 local recordings, 3 more information.
class CameraCellDelegate {
public:
    virtual ~CameraCellDelegate() = default;
    virtual void didSelectCameraCell(CameraCell& cell, int actionType) = 0;
};

class CameraCell : public ui::TableViewCell {
public:
    explicit CameraCell(Style style = Style::Default, const QString& reuseIdentifier = {});

    // The screen that lists the cell; it hears the actions when it is a
    // CameraCellDelegate. Not owned.
    void setDelegate(ui::ViewController* delegate) { m_delegate = delegate; }
    ui::ViewController* delegate() const { return m_delegate; }

    void remoteRecord();
    void localRecord();
    void moreInfo();

    ui::ImageView* thumbImageView() const { return m_thumbImageView; }
    ui::Label* cameraNameLabel() const { return m_cameraNameLabel; }
    ui::Button* localFileButton() const { return nullptr; } // declared, never made
    ui::ImageView* playImageView() const { return m_playImageView; }
    ui::Label* title() const { return m_title; }
    ui::Label* descLabel() const { return m_descLabel; }
    // The picture's height: the cell's width × 9 / 16, set by each layout.
    double thumnailHeightContraint() const { return m_thumbHeight; }

    // The height a row of this width needs for its texts.
    double rowHeightForWidth(double width);

protected:
    void layoutSubviews() override;

private:
    void send(int actionType);
    double place(double width);

    ui::ViewController* m_delegate = nullptr;
    ui::Label* m_cameraNameLabel = nullptr;
    ui::ImageView* m_thumbImageView = nullptr;
    ui::ImageView* m_playImageView = nullptr;
    ui::Label* m_title = nullptr;
    ui::Label* m_descLabel = nullptr;
    double m_thumbHeight = 0;
};

} // namespace kv::video
