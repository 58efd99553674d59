// One dish of the cookbook's grid: its photograph with its name over the lower edge.
#pragma once

#include "Platform/UI/CollectionView.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"

namespace kv::school {

class CookItemCell : public ui::CollectionViewCell {
public:
    static constexpr int kNameTag = 1002;
    static constexpr double kNameHeight = 25;

    // The photograph takes the item's size from `frame`.
    CookItemCell(const QRectF& frame, const QString& reuseIdentifier);

    // Made on first use: the photograph fills the item, the label lies over it.
    ui::ImageView* photoImageView();
    ui::Label* textLabel();
    int indexPath() const { return m_indexPath; }
    void setIndexPath(int item) { m_indexPath = item; }

private:
    ui::ImageView* m_photo = nullptr;
    ui::Label* m_text = nullptr;
    int m_indexPath = -1;
};

} // namespace kv::school
