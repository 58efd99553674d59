/*
 * Builds the introduction screen when its view loads: a white scroll view that fills the root and
 * follows its size. Inside it sits one image view, which stretches the picture to the device's
 * screen width and keeps the picture's own height.
 */
#include "Classes/shell/ServiceIntroViewController.h"

#include "Classes/views/ViewAdditions.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"

namespace kv::shell {

void ServiceIntroViewController::viewDidLoad()
{
    kv::setupBackItem(*this);
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);

    m_scrollView = new ui::ScrollView(root->bounds(), root);
    m_scrollView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_scrollView->setBackgroundColor(Qt::white);
    m_scrollView->setShowsVerticalScrollIndicator(false);

    // As wide as the phone's screen and as high as the picture itself.
    const ui::Image picture = ui::Image::named(QString::fromUtf8(kPicture));
    const double width = ui::Application::shared().device().screenSize.width();
    // The width comes from the device's screen and the height from the picture, and ScaleToFill
    // stretches the picture to fit both. For example, a 320×2000 picture on a 375-wide screen is
    // drawn 375×2000.
    m_imageView = new ui::ImageView(QRectF(0, 0, width, picture.size().height()), m_scrollView);
    m_imageView->setImage(picture);
    m_imageView->setContentMode(ui::ContentMode::ScaleToFill);
    // Making the content size equal to the image frame lets the scroll view scroll over the
    // picture's full height.
    m_scrollView->setContentSize(m_imageView->frame().size());
}

} // namespace kv::shell
