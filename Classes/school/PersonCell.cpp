#include "Classes/school/PersonCell.h"
#include "Classes/school/SchoolScreens.h"

#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Image.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace kv::school {

PersonCell::PersonCell()
    : ui::TableViewCell(Style::Subtitle, QString::fromUtf8(kReuseIdentifier)), m_avatar(new ui::ImageView()),
      m_name(new ui::Label()), m_phone(new ui::Label()), m_relation(new ui::Label()), m_regeist(new ui::Label())
{
    m_avatar->setCornerRadius(10);
    m_avatar->setMasksToBounds(true);
    m_avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
    textLabel()->setBackgroundColor(Qt::transparent);
    detailTextLabel()->setBackgroundColor(Qt::transparent);
    m_name->setFont(ui::Label::systemFont(16));
    m_relation->setFont(ui::Label::systemFont(14));
    m_relation->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (ui::Label* grey : {m_phone, m_regeist}) {
        grey->setTextColor(ui::grayColor());
        grey->setFont(ui::Label::systemFont(12));
    }
    m_regeist->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (ui::View* v : std::initializer_list<ui::View*>{m_avatar, m_name, m_phone, m_relation, m_regeist}) {
        v->setBackgroundColor(Qt::transparent);
        contentView()->addSubview(v);
    }
}

namespace {

double textWidth(const ui::Label& label)
{
    return label.text().isEmpty() ? 0 : std::ceil(QFontMetricsF(label.font()).horizontalAdvance(label.text())) + 1;
}

// One line of the row: `left` from x 70, `right` right-aligned up to 10 from the edge.
// Both show their whole text when the two fit in the row; otherwise the right one keeps
// what its text needs up to half the line (at least 80 points) or whatever more the left
// one leaves, and the left one the rest, each cut short at its end.
void layOutLine(ui::Label& left, ui::Label& right, double y, double height, double rowWidth)
{
    constexpr double kLeft = 70, kRightMargin = 10, kGap = 8, kRightKept = 80;
    const double room = std::max(0.0, rowWidth - kLeft - kRightMargin - kGap);
    const double leftNeeds = textWidth(left);
    const double rightNeeds = textWidth(right);
    double rightWidth = room - std::min(leftNeeds, room);
    if (leftNeeds + rightNeeds > room)
        rightWidth = std::max(rightWidth, std::min(rightNeeds, std::max(kRightKept, room / 2)));
    rightWidth = std::min(rightWidth, room);
    const double leftWidth = room - rightWidth;
    left.setFrame(QRectF(kLeft, y, leftWidth, height));
    right.setFrame(QRectF(rowWidth - kRightMargin - rightWidth, y, rightWidth, height));
}

} // namespace

void PersonCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const double w = contentView()->bounds().width();
    const double h = contentView()->bounds().height();
    m_avatar->setFrame(QRectF(10, (h - 50) / 2, 50, 50));
    layOutLine(*m_name, *m_relation, 8, 24, w);
    layOutLine(*m_phone, *m_regeist, 36, 20, w);
}

void PersonCell::setPerson(const model::PersonInfo& person)
{
    const std::string url = person.avatarUrl.value_or(std::string());
    if (!url.empty())
        kv::WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(50, 50), 1);
    const ui::Image placeholder = ui::Image::named(QStringLiteral("no_pic_contact"));
    if (url.empty()) {
        kv::cancelCurrentImageLoad(*m_avatar);
        m_avatar->setImage(placeholder);
    } else {
        kv::setImageWithURL(*m_avatar, url, placeholder);
    }
    m_name->setText(text(person.name));
    m_phone->setText(text(person.mobilephone));
    m_relation->setText(text(person.relation));
    m_regeist->setText(person.regeistUser ? QStringLiteral("已注册") : QStringLiteral("未注册"));
    // The lines share the row by what their texts need.
    setNeedsLayout();
}

void PersonCell::clear()
{
    kv::cancelCurrentImageLoad(*m_avatar);
    m_avatar->setImage(ui::Image());
    for (ui::Label* label : {m_name, m_phone, m_relation, m_regeist})
        label->setText(QString());
    setAccessoryType(ui::TableViewCell::Accessory::None);
    setNeedsLayout();
}

} // namespace kv::school
