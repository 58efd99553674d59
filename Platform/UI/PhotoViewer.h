// Full-screen viewing of pictures: opens over the window growing out of the view the
// picture was shown in, pages between the pictures with a swipe, and closes on a tap,
// shrinking back into the source view of the picture it shows then. A page may open on a
// small picture and take the whole one when it comes (setImage).
#pragma once

#include "Platform/Core/Wanted.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ScrollView.h"

#include <QPointer>

#include <vector>

namespace ui {

class PhotoViewer : public View, private ScrollViewDelegate {
public:
    static constexpr double kAnimationSeconds = 0.3;

    // Opens on `images` at `startIndex`; `sourceViews` (the same order, a missing or null
    // one is allowed) are where each picture opens from and closes into. An empty list or
    // an index outside it opens nothing (null).
    static PhotoViewer* show(const std::vector<Image>& images, const std::vector<View*>& sourceViews, int startIndex);
    // The viewer on screen, or null.
    static PhotoViewer* current();

    int currentIndex() const { return m_index; }
    int count() const { return static_cast<int>(m_images.size()); }
    ScrollView* pagingView() const { return m_scroll; }
    // The picture of page `index` (window coordinates while the viewer is open).
    View* pageView(int index) const;
    bool isClosing() const { return m_closing; }
    // Whether the viewer still wants the pictures it was promised: for the jobs that read
    // them elsewhere. No from the moment it begins to close (or goes).
    platform::WantedToken wanted() const { return m_wanted.token(); }
    // The picture of page `index` becomes `image`, fitted to the screen again. While the
    // viewer opens the page keeps the picture it grows with and takes this one at the end
    // (a large picture is then never drawn scaled at every step); a closing viewer and an
    // index outside the pages change nothing.
    void setImage(int index, const Image& image);
    // Closes as a tap does.
    void close();

    ~PhotoViewer() override;

private:
    PhotoViewer(const std::vector<Image>& images, const std::vector<View*>& sourceViews, int startIndex);
    QRectF sourceRect(int index) const;
    QRectF fittedRect(int index) const;
    // Page `index` shows its picture, fitted.
    void placePage(int index);
    // Moves a page between its source and its place, the background fading in or out;
    // closing, the viewer goes at the end.
    void movePage(View* page, const QRectF& from, const QRectF& to, bool opening);
    void scrollViewDidEndDecelerating(ScrollView&) override;
    void scrollViewDidScroll(ScrollView&) override;

    std::vector<Image> m_images;
    std::vector<QPointer<View>> m_sources;
    ScrollView* m_scroll = nullptr;
    std::vector<View*> m_pages;
    int m_index = 0;
    bool m_closing = false;
    int m_animation = 0;
    platform::Wanted m_wanted;
};

} // namespace ui
