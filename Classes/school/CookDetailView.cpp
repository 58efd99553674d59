#include "Classes/school/CookDetailView.h"

#include "Classes/views/ImageAdditions.h"
#include "Classes/views/OriginalPicture.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/GestureRecognizer.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace kv::school {

namespace {

QString field(const char* format, const model::Text& value)
{
    return QString::fromUtf8(format).arg(QString::fromStdString(value.value_or(std::string())));
}

} // namespace

CookDetailView::CookDetailView(ScreenServices env) : m_env(std::move(env)) {}

void CookDetailView::showCookDetail(const model::CookbookInfo& dish, ui::View* host)
{
    if (!host)
        return;
    new ui::TapGestureRecognizer(this, [this](ui::GestureRecognizer&) { hanleTapAction(); });
    setAlpha(0);
    const QRectF bounds = host->bounds();
    setFrame(bounds);
    setBackgroundColor(Qt::black);
    host->addSubview(this);

    // A dish whose full-size download is stored opens on its small picture in memory, if
    // any, until the full-size one is read; without a download the picture stays empty.
    const std::string url = dish.photourl.value_or(std::string());
    const bool stored = hasOriginalPicture(m_env.images(), url);
    const ui::Image picture = stored ? m_env.memoryImage(url) : ui::Image();
    const float top = static_cast<float>((bounds.height() - kPictureSide) / 2 - 20);
    m_picture = new ui::ImageView(QRectF(20, top, kPictureSide, kPictureSide));
    m_picture->setObjectName(QStringLiteral("pictureView"));
    m_picture->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_picture->setImage(picture);
    m_picture->setMasksToBounds(true);
    m_picture->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    m_picture->setUserInteractionEnabled(false); // a tap on it closes the overlay too
    addSubview(m_picture);

    const float y0 = top + static_cast<float>(kPictureSide) + 10.0f;
    const QString names[3] = {QStringLiteral("nameLabel"), QStringLiteral("ingredientsLabel"),
                              QStringLiteral("descLabel")};
    const QString texts[3] = {field("菜名: %1", dish.name), field("原料: %1", dish.ingredients),
                              field("简介: %1", dish.cookDesc)};
    // Each text gets its 30-point line, or as many lines as it wraps to, the next one
    // starting below it: a text on one fixed line would lose what wraps.
    double y = y0;
    const double width = bounds.width() - 20;
    for (int i = 0; i < 3; ++i) {
        auto* label = new ui::Label(QRectF(20, y, width, kLineHeight));
        label->setObjectName(names[i]);
        label->setBackgroundColor(Qt::transparent);
        label->setNumberOfLines(0);
        label->setTextColor(Qt::white);
        label->setFont(ui::Label::systemFont(16, true));
        label->setText(texts[i]);
        label->setUserInteractionEnabled(false);
        const double height = std::max(kLineHeight, label->textSizeForWidth(width).height());
        label->setFrame(QRectF(20, y, width, height));
        y += height;
        addSubview(label);
        m_labels[i] = label;
    }

    QPointer<CookDetailView> self(this);
    m_fadeIn = ui::Animation::run(kFadeSeconds, [self](double t) {
        if (self)
            self->setAlpha(t);
    });
    if (!stored)
        return;
    // Read, decoded and fitted on the picture queue: a phone's photo takes a tenth of a
    // second. An overlay tapped away meanwhile gets nothing, and its picture is read no
    // further.
    const double pixelRatio = m_picture->devicePixelRatioF();
    m_pictureWanted.renew();
    readOriginalPictureLater(
        m_env.images(), url, 1.0, m_pictureWanted.token(),
        [pixelRatio](const ui::Image& original) {
            const QSizeF side(kPictureSide, kPictureSide);
            return fittedForDrawing(imageByBestFitForSize(original, side), side, pixelRatio);
        },
        [self](const ui::Image& whole) {
            if (!self || self->m_closing)
                return;
            self->m_picture->setImage(whole);
        });
}

void CookDetailView::hanleTapAction()
{
    if (m_closing)
        return;
    m_closing = true;
    m_pictureWanted.clear();
    ui::Animation::cancel(m_fadeIn);
    const double from = alpha();
    QPointer<CookDetailView> self(this);
    ui::Animation::run(
        kFadeSeconds,
        [self, from](double t) {
            if (self)
                self->setAlpha(from * (1 - t));
        },
        [self](bool) {
            if (!self)
                return;
            self->removeFromSuperview();
            self->deleteLater();
        });
}

} // namespace kv::school
