/*
 * Implements the full-screen picture viewer, one instance per process. show replaces any open
 * viewer, builds a paging scroll view with one fitted ImageView per picture, and animates the
 * start page out of its source view. Paging updates m_index through the scroll delegate callbacks.
 * Opening and close share movePage, which interpolates a page's frame and the black background's
 * alpha, and at its end either refits every page to its current image or deletes the viewer.
 * setImage defers refitting while an animation runs.
 */
#include "Platform/UI/PhotoViewer.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/ImageView.h"

#include <cmath>

namespace ui {

namespace {
QPointer<PhotoViewer>& currentViewer()
{
    // A QPointer, so it clears itself when a closed viewer deletes itself.
    static QPointer<PhotoViewer> v;
    return v;
}

QRectF lerp(const QRectF& a, const QRectF& b, double t)
{
    // Linear interpolation of each edge. At t=0.5 between (0,0,0,0) and (100,200,300,400) it gives
    // (50,100,150,200).
    return {a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
            a.height() + (b.height() - a.height()) * t};
}
} // namespace

PhotoViewer* PhotoViewer::show(const std::vector<Image>& images, const std::vector<View*>& sourceViews, int startIndex)
{
    if (images.empty() || startIndex < 0 || startIndex >= static_cast<int>(images.size()))
        return nullptr;
    // An open viewer, even one in the middle of closing, is deleted at once; its destructor
    // cancels its animation.
    if (PhotoViewer* old = currentViewer())
        delete old;
    auto* viewer = new PhotoViewer(images, sourceViews, startIndex);
    currentViewer() = viewer;
    return viewer;
}

PhotoViewer* PhotoViewer::current()
{
    PhotoViewer* v = currentViewer();
    // A closing viewer is still on screen but counts as none for callers.
    return v && !v->m_closing ? v : nullptr;
}

PhotoViewer::PhotoViewer(const std::vector<Image>& images, const std::vector<View*>& sourceViews, int startIndex)
    : View(QRectF(), &Application::shared().window()), m_images(images), m_index(startIndex)
{
    // Each source is held by QPointer, so one destroyed later reads null; there may be fewer
    // sources than images.
    for (View* v : sourceViews)
        m_sources.emplace_back(v);
    Window& window = Application::shared().window();
    const QRectF b = window.bounds();
    setFrame(b);
    setBackgroundColor(Qt::black);
    m_scroll = new ScrollView(b, this);
    m_scroll->setPagingEnabled(true);
    m_scroll->setDelaysContentTouches(true);
    m_scroll->setShowsHorizontalScrollIndicator(false);
    // Pages sit side by side, each one window-width wide.
    m_scroll->setContentSize(QSizeF(b.width() * count(), b.height()));
    for (int i = 0; i < count(); ++i) {
        // Page i is its fitted rect shifted right by i window widths into the content.
        auto* page = new ImageView(fittedRect(i).translated(i * b.width(), 0), m_scroll);
        page->setImage(m_images[static_cast<std::size_t>(i)]);
        page->setContentMode(ContentMode::ScaleAspectFit);
        m_pages.push_back(page);
    }
    m_scroll->setContentOffset(QPointF(startIndex * b.width(), 0));
    m_scroll->setDelegate(this);
    // A tap anywhere on the viewer closes it.
    new TapGestureRecognizer(this, [this](GestureRecognizer&) { close(); });
    raise();
    QWidget::show();

    // Grows out of the source view.
    View* page = m_pages[static_cast<std::size_t>(startIndex)];
    // The background starts transparent; the opening animation fades it to black.
    setBackgroundColor(QColor(0, 0, 0, 0));
    // The source rect is in window coordinates, and is shifted by the start page's content offset
    // so that inside the scrolled content it lands where the source view is on screen.
    movePage(page, sourceRect(startIndex).translated(startIndex * b.width(), 0), page->frame(), true);
}

void PhotoViewer::movePage(View* page, const QRectF& from, const QRectF& to, bool opening)
{
    // Only one animation runs at a time; a new move cancels the previous one.
    if (m_animation)
        Animation::cancel(m_animation);
    // The animation may outlive the page or the viewer, so each step checks both.
    QPointer<View> guard(page);
    QPointer<PhotoViewer> self(this);
    m_animation = Animation::run(
        kAnimationSeconds,
        [self, guard, from, to, opening](double t) {
            if (!self || !guard)
                return;
            guard->setFrame(lerp(from, to, t));
            // Opening fades the alpha from 0 to 255; closing fades it from 255 back to 0.
            self->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(255 * (opening ? t : 1 - t))));
        },
        [self, opening](bool) {
            if (!self)
                return;
            self->m_animation = 0;
            // The end of opening refits every page, picking up pictures from setImage calls that
            // arrived while the page grew.
            if (opening) {
                // A picture that came while the page grew.
                for (int i = 0; i < self->count(); ++i)
                    self->placePage(i);
            } else {
                // The end of closing removes the viewer; currentViewer clears when the deletion
                // happens.
                self->hide();
                self->deleteLater();
            }
        });
}

PhotoViewer::~PhotoViewer()
{
    if (m_animation)
        Animation::cancel(m_animation);
    // Stops the scroll view from calling back into a viewer that is being destroyed.
    m_scroll->setDelegate(nullptr);
}

void PhotoViewer::setImage(int index, const Image& image)
{
    if (m_closing || index < 0 || index >= count())
        return;
    m_images[static_cast<std::size_t>(index)] = image;
    // During any animation the new image is only stored; the end of opening places it.
    if (!m_animation)
        placePage(index);
}

void PhotoViewer::placePage(int index)
{
    auto* page = static_cast<ImageView*>(m_pages[static_cast<std::size_t>(index)]);
    const Image& image = m_images[static_cast<std::size_t>(index)];
    // The same picture (its pixels shared, looked at without comparing them) stays.
    if (page->image().pixels().cacheKey() == image.pixels().cacheKey() && page->image().scale() == image.scale())
        return;
    page->setImage(image);
    // The frame is refitted to the new image's aspect ratio; a full picture replacing a thumbnail
    // of the same aspect keeps the same rect.
    page->setFrame(fittedRect(index).translated(index * Application::shared().window().bounds().width(), 0));
}

View* PhotoViewer::pageView(int index) const
{
    return index >= 0 && index < count() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

QRectF PhotoViewer::fittedRect(int index) const
{
    const QRectF b = Application::shared().window().bounds();
    return ImageView::imageRect(m_images[static_cast<std::size_t>(index)].size(), b, ContentMode::ScaleAspectFit);
}

QRectF PhotoViewer::sourceRect(int index) const
{
    Window& window = Application::shared().window();
    // An index past the sources, a null source or a hidden source falls through to the screen's
    // middle.
    if (index < static_cast<int>(m_sources.size())) {
        if (View* source = m_sources[static_cast<std::size_t>(index)]; source && source->isVisible()) {
            // Only the origin is converted; the size is the source's frame size as it is.
            const QPointF topLeft = source->convertPointTo(QPointF(0, 0), &window);
            return QRectF(topLeft, source->frame().size());
        }
    }
    // No source: from the middle of the screen.
    const QRectF fit = fittedRect(index);
    // A zero-sized rect at the fitted centre, so the page grows from a point and shrinks back into
    // one.
    return QRectF(fit.center(), QSizeF(0, 0));
}

void PhotoViewer::scrollViewDidScroll(ScrollView& scroll)
{
    const double w = scroll.frame().width();
    if (w > 0)
        m_index = std::clamp(static_cast<int>(std::lround(scroll.contentOffset().x() / w)), 0, count() - 1);
}

void PhotoViewer::scrollViewDidEndDecelerating(ScrollView& scroll)
{
    // The same rounding, applied once scrolling has come to rest.
    scrollViewDidScroll(scroll);
}

void PhotoViewer::close()
{
    if (m_closing)
        return;
    m_closing = true;
    // From here on, wanted() reports false to the loaders, and setImage ignores new pictures.
    m_wanted.clear();
    const double w = Application::shared().window().bounds().width();
    View* page = pageView(m_index);
    // Shrinks the current page back into its source, with the rect shifted into content
    // coordinates as on opening.
    movePage(page, page->frame(), sourceRect(m_index).translated(m_index * w, 0), false);
}

} // namespace ui
