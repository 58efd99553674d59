/*
 * Lays out a teacher row's subviews at fixed positions inside the cell's content view.
 */
#include "Classes/school/TeacherCell.h"
#include "Platform/UI/Colors.h"

namespace kv::school {

TeacherCell::TeacherCell(const QString& reuseIdentifier) : ui::TableViewCell(Style::Default, reuseIdentifier)
{
    ui::View* content = contentView();
    // The picture keeps its own size, centred, in a rounded frame.
    m_headerButton = new ui::Button(QRectF(10, 5, 50, 50), content);
    m_headerButton->setCornerRadius(10);
    m_headerButton->setMasksToBounds(true);
    m_nameLabel = new ui::Label(QRectF(70, 5, 150, 20), content);
    m_classLabel = new ui::Label(QRectF(70, 30, 150, 20), content);
    m_classLabel->setTextColor(ui::grayColor());
    m_dutyLabel = new ui::Label(QRectF(220, 5, 90, 20), content);
    m_totalMemberLabel = new ui::Label(QRectF(220, 30, 90, 20), content);
    m_totalMemberLabel->setTextColor(ui::grayColor());
    m_awardButton = new ui::Button(QRectF(280, 15, 30, 30), content);
}

} // namespace kv::school
