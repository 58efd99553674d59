#include "Classes/shell/PersonaDetailCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageAdditions.h"
#include "Platform/UI/Colors.h"

#include <QLineF>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace kv::shell {
namespace {

constexpr double kBandHeight = 105;
constexpr double kPicture = 80;
constexpr unsigned kBandColor = 0x1B90E9;

} // namespace

// The band's colour is drawn, not filled as a background: filling the row, the band
// reaches the row's bottom, and it stops where the list's separator line begins, the
// row's last device pixel (half a point at 2x). A view reaches only whole points on
// screen, so a band whose frame ended short of the line left a white stripe above it,
// and one filled to the bottom covered the line.
class DetailCell::Band : public ui::View {
public:
    Band() { setBackgroundColor(Qt::transparent); }
    // The band reaches the row's bottom: the separator line's pixel stays the line's.
    void setLeavesSeparator(bool leaves)
    {
        if (leaves == m_leavesSeparator) return;
        m_leavesSeparator = leaves;
        update();
    }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override
    {
        QRectF fill = rect;
        if (m_leavesSeparator) {
            // The pixel the row's own separator takes, found as the row finds it.
            const QTransform toDevice = painter.deviceTransform();
            const double perPoint = QLineF(toDevice.map(QPointF(0, 0)), toDevice.map(QPointF(0, 1))).length();
            if (perPoint > 0) {
                const double bottomPixel = std::round(toDevice.map(QPointF(0, height())).y());
                const double lineTop = toDevice.inverted().map(QPointF(0, bottomPixel - 1)).y();
                fill.setBottom(std::min(fill.bottom(), lineTop));
            }
        }
        painter.fillRect(fill, colorFromHex(kBandColor));
    }

private:
    bool m_leavesSeparator = false;
};

DetailCell::DetailCell(const QString& reuseIdentifier)
    : ui::TableViewCell(Style::Default, reuseIdentifier), m_band(new Band()), m_headerImageView(new ui::ImageView()),
      m_birthdayLabel(new ui::Label()), m_nameLabel(new ui::Label()), m_classLabel(new ui::Label()),
      m_dutyLabel(new ui::Label()), m_prizeNameLabel(new ui::Label()), m_prizeImageView(new ui::ImageView()),
      m_attendButton(new ui::Button())
{
    ui::View* content = contentView();
    m_band->setObjectName(QStringLiteral("band"));
    content->addSubview(m_band);

    m_headerImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    content->addSubview(m_headerImageView);
    for (ui::Label* l : {m_nameLabel, m_classLabel}) {
        l->setTextColor(Qt::white);
        l->setFont(ui::Label::systemFont(19, true));
        content->addSubview(l);
    }
    m_birthdayLabel->setTextColor(ui::grayColor());
    content->addSubview(m_birthdayLabel);
    for (ui::Label* l : {m_prizeNameLabel, m_dutyLabel}) {
        l->setTextColor(ui::grayColor());
        l->setFont(ui::Label::systemFont(16));
        content->addSubview(l);
    }
    m_prizeImageView->setImage(ui::Image::named(QStringLiteral("main_prize.png")));
    m_prizeImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    content->addSubview(m_prizeImageView);

    m_attendButton->setTitle(QStringLiteral("考勤"));
    m_attendButton->setTitleColor(Qt::white);
    m_attendButton->setTitleColor(colorFromHex(0xC8E4FA), ui::StateHighlighted);
    m_attendButton->setTitleFont(ui::Label::systemFont(15));
    m_attendButton->setBorderColor(Qt::white);
    m_attendButton->setBorderWidth(1);
    m_attendButton->setCornerRadius(4);
    content->addSubview(m_attendButton);
}

void DetailCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const double w = contentView()->bounds().width();
    const double textX = 15 + kPicture + 15;
    const double textW = std::max(0.0, w - textX - 15);
    // Filling the row, the band is drawn down to the list's separator line.
    const bool fills = !showsLowerRow() && contentView()->bounds().height() > kBandHeight;
    const double band = fills ? contentView()->bounds().height() : kBandHeight;
    const double dy = (band - kBandHeight) / 2; // the band's content stays centred in it
    m_band->setFrame(QRectF(0, 0, w, band));
    m_band->setLeavesSeparator(fills);
    m_headerImageView->setFrame(QRectF(15, dy + (kBandHeight - kPicture) / 2, kPicture, kPicture));
    // The name gives way to the attend button only while the button shows.
    const double buttonRoom = m_attendButton->isHiddenView() ? 0 : 70;
    m_nameLabel->setFrame(QRectF(textX, dy + 20, std::max(0.0, textW - buttonRoom), 28));
    m_classLabel->setFrame(QRectF(textX, dy + 54, textW, 28));
    m_birthdayLabel->setFrame(QRectF(textX, dy + 82, textW, 18));
    m_attendButton->setFrame(QRectF(w - 75, dy + 20, 60, 28));
    const double rowY = kBandHeight + (kHeight - kBandHeight - 24) / 2;
    m_dutyLabel->setFrame(QRectF(15, rowY, std::max(0.0, w / 2 - 20), 24));
    m_prizeImageView->setFrame(QRectF(w / 2, rowY - 2, 28, 28));
    m_prizeNameLabel->setFrame(QRectF(w / 2 + 34, rowY, std::max(0.0, w / 2 - 49), 24));
}

bool DetailCell::showsLowerRow() const
{
    return !m_dutyLabel->isHiddenView() || !m_prizeNameLabel->isHiddenView() || !m_prizeImageView->isHiddenView();
}

PersonaDetailCell::PersonaDetailCell() : DetailCell(QString::fromUtf8(kReuseIdentifier)), m_punchLabel(new ui::Label())
{
    m_punchLabel->setTextColor(ui::grayColor());
    m_punchLabel->setFont(ui::Label::systemFont(16));
    contentView()->addSubview(m_punchLabel);
}

void PersonaDetailCell::layoutSubviews()
{
    DetailCell::layoutSubviews();
    const double w = contentView()->bounds().width();
    m_punchLabel->setFrame(QRectF(15, kBandHeight + 10, std::max(0.0, w - 30), 24));
}

bool PersonaDetailCell::showsLowerRow() const
{
    return DetailCell::showsLowerRow() || !m_punchLabel->isHiddenView();
}

BabyInfoCell::BabyInfoCell() : DetailCell(QString::fromUtf8(kReuseIdentifier)) {}

LeftHeadCell::LeftHeadCell(const QString& reuseIdentifier)
    : ui::TableViewCell(Style::Default, reuseIdentifier), m_headButton(new ui::Button(QRectF(15, 10, 60, 60))),
      m_phoneLabel(new ui::Label())
{
    const QSizeF size = m_headButton->frame().size();
    m_headButton->setImage(avatarImageSize(ui::Image::named(QStringLiteral("no_pic_contact")), size));
    contentView()->addSubview(m_headButton);
    contentView()->addSubview(m_phoneLabel);
}

void LeftHeadCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const QRectF c = contentView()->bounds();
    m_headButton->setFrame(QRectF(15, (c.height() - 60) / 2, 60, 60));
    m_phoneLabel->setFrame(QRectF(90, (c.height() - 30) / 2, std::max(0.0, c.width() - 105), 30));
}

} // namespace kv::shell
