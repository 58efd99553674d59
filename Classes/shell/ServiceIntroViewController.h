// The service introduction: one tall picture, as wide as the screen, that scrolls.
#pragma once

#include "Platform/UI/ViewController.h"

#include <QPointer>

#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"

namespace kv::shell {

class ServiceIntroViewController : public ui::ViewController {
public:
    static constexpr const char* kPicture = "service_intro.png";

    void viewDidLoad() override;

    ui::ScrollView* scrollView() const { return m_scrollView; }
    ui::ImageView* imageView() const { return m_imageView; }

private:
    QPointer<ui::ScrollView> m_scrollView;
    QPointer<ui::ImageView> m_imageView;
};

} // namespace kv::shell
