// A teacher's row: picture button, name, class, duty, member count and an award button.
// No screen shows it; only its styling is defined.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

namespace kv::school {

class TeacherCell : public ui::TableViewCell {
public:
    explicit TeacherCell(const QString& reuseIdentifier = QStringLiteral("TeacherCell"));

    ui::Button* headerButton() const { return m_headerButton; }
    ui::Label* nameLabel() const { return m_nameLabel; }
    ui::Label* classLabel() const { return m_classLabel; }
    ui::Label* dutyLabel() const { return m_dutyLabel; }
    ui::Label* totalMemberLabel() const { return m_totalMemberLabel; }
    ui::Button* awardButton() const { return m_awardButton; }

private:
    ui::Button* m_headerButton;
    ui::Label* m_nameLabel;
    ui::Label* m_classLabel;
    ui::Label* m_dutyLabel;
    ui::Label* m_totalMemberLabel;
    ui::Button* m_awardButton;
};

} // namespace kv::school
