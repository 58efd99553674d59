// The keyboard of faces the input bar shows in place of the keys: 143 faces paged 20 to
// a page (7 columns by 3 rows, the last cell a delete key) with page dots under them.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"

#include <QString>

#include <cstdint>

namespace kv {

// What a face board reports to the view that shows it.
class FaceButtonMeanDelegate {
public:
    virtual ~FaceButtonMeanDelegate() = default;
    // The picture name of the tapped face ("f_static_NNN.png").
    virtual void faceButtonMean(const QString& faceImageName) = 0;
    virtual void deleteButtonMean() = 0;
    virtual void sendMsgControl() = 0;
};

// A face or a delete key: a button with the picture in an image view inside.
class FaceButton : public ui::Button {
public:
    // The picture fills the middle two thirds of a face and the middle half of a delete key.
    FaceButton(const QRectF& frame, const QString& imageName, bool deleteKey, ui::View* parent = nullptr);

    // 4000 + the face number for faces; 0 for delete keys.
    std::int64_t buttonIndex() const { return m_buttonIndex; }
    void setButtonIndex(std::int64_t index) { m_buttonIndex = index; }
    ui::ImageView* myImageView() const { return m_imageView; }

private:
    ui::ImageView* m_imageView;
    std::int64_t m_buttonIndex = 0;
};

class FaceBoard : public ui::View, public ui::ScrollViewDelegate {
public:
    static constexpr int kFacesPerPage = 20;
    static constexpr int kColumns = 7;
    static constexpr int kPages = 8;
    static constexpr std::int64_t kFaceIndexBase = 4000;

    explicit FaceBoard(const QRectF& frame, ui::View* parent = nullptr);
    ~FaceBoard() override;

    // Not owned; the board's owner keeps it alive while the board lives.
    void setDelegate(FaceButtonMeanDelegate* d) { m_delegate = d; }
    FaceButtonMeanDelegate* delegate() const { return m_delegate; }

    ui::ScrollView* faceView() const { return m_faceView; }
    ui::PageControl* facePageControl() const { return m_pageControl; }
    QRectF myRect() const { return m_myRect; }
    // The height that fits three rows of faces and the page dots on a screen `width` wide.
    static double heightForScreenWidth(double width);

    void faceButtonAction(FaceButton& button);
    void deleteButtonAction();
    void sendButtonAction();
    // The page dots were changed: the pages follow.
    void pageChange();
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

private:
    void initSelf();

    QRectF m_myRect;
    double m_screenWidth = 0;
    ui::ScrollView* m_faceView = nullptr;
    ui::PageControl* m_pageControl = nullptr;
    FaceButtonMeanDelegate* m_delegate = nullptr;
};

} // namespace kv
