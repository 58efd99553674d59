#include "Classes/school/PersonCell.h"
#include "Classes/school/SchoolScreens.h"

#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/Image.h"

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
        grey->setTextColor(Qt::gray);
        grey->setFont(ui::Label::systemFont(12));
    }
    m_regeist->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (ui::View* v : std::initializer_list<ui::View*>{m_avatar, m_name, m_phone, m_relation, m_regeist}) {
        v->setBackgroundColor(Qt::transparent);
        contentView()->addSubview(v);
    }
}

void PersonCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const double w = contentView()->bounds().width();
    const double h = contentView()->bounds().height();
    m_avatar->setFrame(QRectF(10, (h - 50) / 2, 50, 50));
    m_name->setFrame(QRectF(70, 8, w - 160, 24));
    m_relation->setFrame(QRectF(w - 90, 8, 80, 24));
    m_phone->setFrame(QRectF(70, 36, w - 160, 20));
    m_regeist->setFrame(QRectF(w - 90, 36, 80, 20));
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
}

} // namespace kv::school
