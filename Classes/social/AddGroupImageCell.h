// The composer's photo row: the chosen photos four to a row, 65 points square, then the
// add button in the next free place (gone once nine are held or on their way) and the
// hint "添加图片" until a photo is chosen. A tap on a photo opens the viewer there.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

#include <vector>

namespace kv::social {

class AddGroupImageCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "AddGroupImageCell";
    static constexpr double kSide = 65;
    static constexpr double kPitch = 75;

    AddGroupImageCell();

    ui::Button* addButton() const { return m_addButton; }
    ui::Label* addLabel() const { return m_addLabel; }
    const std::vector<ui::Image>& images() const { return m_images; }
    void setImages(const std::vector<ui::Image>& images);
    // Photos taken but not yet in `images` (a camera's photo being scaled): they count
    // toward the nine, so the add button goes while the ninth is still coming.
    void setPhotosComing(int count);
    const std::vector<ui::ImageView*>& imageViews() const { return m_imageViews; }
    // 20 + 75 per started row of four (an empty row counts for the add button).
    static double height(const std::vector<ui::Image>& images);
    void handeleTapAction(int tag);

protected:
    void layoutSubviews() override;

private:
    ui::Button* m_addButton = nullptr;
    ui::Label* m_addLabel = nullptr;
    std::vector<ui::Image> m_images;
    int m_photosComing = 0;
    std::vector<ui::ImageView*> m_imageViews;
};

} // namespace kv::social
