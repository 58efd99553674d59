/*
 * Lays out the composer's photo row. The constructor puts the add button and the hint in the first
 * place. setImages and setPhotosComing only store their value and ask for a new layout.
 * layoutSubviews then rebuilds one image view per photo, moves the add button to the next free
 * place and decides whether the button and the hint show. A tap on a photo reaches the viewer
 * through the view's tag.
 */
#include "Classes/social/AddGroupImageCell.h"

#include "Platform/UI/Colors.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/PhotoViewer.h"

#include <algorithm>

namespace kv::social {

AddGroupImageCell::AddGroupImageCell() : ui::TableViewCell(Style::Default, QString::fromLatin1(kReuseIdentifier))
{
    setSelectionStyle(SelectionStyle::None);
    m_addButton = new ui::Button(QRectF(15, 15, kSide, kSide), contentView());
    m_addButton->setBackgroundImage(ui::Image::named(QStringLiteral("addgroup.png")));
    m_addLabel = new ui::Label(QRectF(15 + kSide + 10, 15, 100, kSide), contentView());
    m_addLabel->setText(QStringLiteral("添加图片"));
    m_addLabel->setTextColor(ui::lightGrayColor());
    m_addLabel->setBackgroundColor(Qt::transparent);
}

void AddGroupImageCell::setImages(const std::vector<ui::Image>& images)
{
    m_images = images;
    setNeedsLayout();
}

void AddGroupImageCell::setPhotosComing(int count)
{
    m_photosComing = count;
    setNeedsLayout();
}

double AddGroupImageCell::height(const std::vector<ui::Image>& images)
{
    // Rows are counted as size / 4 + 1, so a full last row still adds an empty one for the add
    // button: 3 photos give 20 + 75 = 95, and 4 give 20 + 150 = 170.
    return 20 + kPitch * static_cast<double>(images.size() / 4 + 1);
}

void AddGroupImageCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    // Each layout throws the previous views away: they are scheduled for deletion and also hidden
    // at once, so they stop showing before the deletion runs.
    for (ui::ImageView* v : m_imageViews)
        v->deleteLater();
    for (ui::ImageView* v : m_imageViews)
        v->setHiddenView(true);
    m_imageViews.clear();
    for (size_t i = 0; i < m_images.size(); ++i) {
        // Photo i sits in column i % 4 and row i / 4, 75 points apart from the 15-point margin:
        // photo 5 lands at (90, 90).
        auto* v = new ui::ImageView(
            QRectF(15 + kPitch * static_cast<double>(i % 4), 15 + kPitch * static_cast<double>(i / 4), kSide, kSide),
            contentView());
        v->setImage(m_images[i]);
        v->setContentMode(ui::ContentMode::ScaleAspectFill);
        v->setMasksToBounds(true);
        v->setUserInteractionEnabled(true);
        // The tag is the photo's index plus 1000; handeleTapAction subtracts the 1000 again for
        // the viewer.
        v->setTag(1000 + static_cast<int>(i));
        const int tag = 1000 + static_cast<int>(i);
        new ui::TapGestureRecognizer(v, [this, tag](ui::GestureRecognizer&) { handeleTapAction(tag); });
        m_imageViews.push_back(v);
    }
    const size_t n = m_images.size();
    m_addButton->setFrame(QRectF(15 + kPitch * static_cast<double>(n % 4), 15 + kPitch * static_cast<double>(n / 4),
                                 m_addButton->frame().width(), m_addButton->frame().height()));
    // A negative count of coming photos counts as zero; the button hides once held and coming
    // photos reach nine together, e.g. 7 held and 2 coming.
    m_addButton->setHiddenView(n + static_cast<size_t>(std::max(0, m_photosComing)) > 8);
    m_addLabel->setHiddenView(n > 0);
    const QRectF b = m_addButton->frame();
    m_addLabel->setFrame(QRectF(b.right() + 10, b.y(), 100, b.height()));
}

void AddGroupImageCell::handeleTapAction(int tag)
{
    std::vector<ui::View*> sources(m_imageViews.begin(), m_imageViews.end());
    // The image views are passed in the same order as m_images, so index tag - 1000 picks both the
    // photo and the view it opens from.
    ui::PhotoViewer::show(m_images, sources, tag - 1000);
}

} // namespace kv::social
