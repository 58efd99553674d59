// The top row of the main screen: the signed-in person (teacher and head-teacher
// clients) or the active baby (parent client), in a cell 150 points high: a blue band
// with the round picture, the name and the class, and below it the day's attendance and
// the first current reward. The main screen fills the parts. A third cell of the family
// shows a head picture button and a phone number.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

namespace kv::shell {

// The parts the person and the baby cell share, made and coloured as the cells' own
// set-up does: name and class white in the bold system font of 19 points, the birthday
// grey, the reward's name and the attendance grey in the system font of 16 points.
class DetailCell : public ui::TableViewCell {
public:
    static constexpr double kHeight = 150;

    ui::ImageView* headerImageView() const { return m_headerImageView; }
    ui::Label* birthdayLabel() const { return m_birthdayLabel; }
    ui::Label* nameLabel() const { return m_nameLabel; }
    ui::Label* classLabel() const { return m_classLabel; }
    ui::Label* dutyLabel() const { return m_dutyLabel; }
    ui::Label* prizeNameLabel() const { return m_prizeNameLabel; }
    ui::ImageView* prizeImageView() const { return m_prizeImageView; }
    ui::Button* attendButton() const { return m_attendButton; }

protected:
    explicit DetailCell(const QString& reuseIdentifier);
    void layoutSubviews() override;
    // Something shows under the band (attendance, reward); without it the band fills
    // the cell, so no empty strip is left below it.
    virtual bool showsLowerRow() const;

private:
    // The coloured band behind the picture, the name and the class.
    class Band;
    Band* m_band;
    ui::ImageView* m_headerImageView;
    ui::Label* m_birthdayLabel;
    ui::Label* m_nameLabel;
    ui::Label* m_classLabel;
    ui::Label* m_dutyLabel;
    ui::Label* m_prizeNameLabel;
    ui::ImageView* m_prizeImageView;
    ui::Button* m_attendButton;
};

// The signed-in person (teacher and head-teacher clients).
class PersonaDetailCell : public DetailCell {
public:
    static constexpr const char* kReuseIdentifier = "PersonaDetailCell";
    PersonaDetailCell();
    ui::Label* punchLabel() const { return m_punchLabel; }

protected:
    void layoutSubviews() override;
    bool showsLowerRow() const override;

private:
    ui::Label* m_punchLabel;
};

// The active baby (parent client).
class BabyInfoCell : public DetailCell {
public:
    static constexpr const char* kReuseIdentifier = "BabyInfoCell";
    BabyInfoCell();
};

// A head picture button and a phone number.
class LeftHeadCell : public ui::TableViewCell {
public:
    explicit LeftHeadCell(const QString& reuseIdentifier = QStringLiteral("LeftHeadCell"));
    ui::Button* headButton() const { return m_headButton; }
    ui::Label* phoneLabel() const { return m_phoneLabel; }

protected:
    void layoutSubviews() override;

private:
    ui::Button* m_headButton;
    ui::Label* m_phoneLabel;
};

} // namespace kv::shell
