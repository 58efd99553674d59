// The list row of a person of a baby's family: avatar, name, mobile number, relation to
// the baby and whether the person is a registered user. The family list and the punch
// screen show it.
#pragma once

#include "Classes/model/Records.h"
#include "Platform/UI/TableView.h"

namespace kv::school {

class PersonCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "PersonCellIdentifier";
    static constexpr double kRowHeight = 65;

    PersonCell();

    ui::ImageView* avatarImageView() const { return m_avatar; }
    ui::Label* nameLabel() const { return m_name; }
    ui::Label* phoneLabel() const { return m_phone; }
    ui::Label* relationLabel() const { return m_relation; }
    ui::Label* regeistLabel() const { return m_regeist; }

    // Fills the row for `person`: a 50 × 50 avatar rule for its picture's address, the
    // picture (the placeholder "no_pic_contact" until it arrives, or for none) and the
    // four texts ("已注册" / "未注册").
    void setPerson(const model::PersonInfo& person);
    // Shows nobody: no picture, no texts, no disclosure (a reused cell keeps nothing of
    // the person it showed).
    void clear();

protected:
    void layoutSubviews() override;

private:
    ui::ImageView* m_avatar;
    ui::Label* m_name;
    ui::Label* m_phone;
    ui::Label* m_relation;
    ui::Label* m_regeist;
};

} // namespace kv::school
