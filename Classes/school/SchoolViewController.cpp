/*
 * Runs the registration's two-step choice of a school, then one of its classes.
 * SchoolViewController lists the schools that the choice session returns for its phone number.
 * Tapping a school pushes a ClassViewController that shares the same session object and holds
 * copies of the school and its classes. The class chooser keeps a single checked row in
 * m_selectIndex. Its "完成" button sends that class's index to setUserClass. SessionSchoolChoice
 * forwards each call to the given MyCameraUser, or to the shared one when none is given.
 */
#include "Classes/school/SchoolViewController.h"

#include "Classes/school/SchoolScreens.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/UI/NavigationController.h"

namespace kv::school {

namespace {

const QString kCellIdentifier = QStringLiteral("Regist");

// A given session is kept. Otherwise the choice goes through env.user, and a null user means the
// shared session.
std::shared_ptr<SchoolChoiceSession> orSession(std::shared_ptr<SchoolChoiceSession> s, const ScreenServices& env)
{
    return s ? std::move(s) : std::make_shared<SessionSchoolChoice>(env.user);
}

// Both choosers reuse cells under "Regist". The selection highlight is turned off because choices
// show as a disclosure arrow or a checkmark instead.
ui::TableViewCell* choiceCell(ui::TableView& table, const QString& label, const char* picture)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Value1, kCellIdentifier);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->textLabel()->setText(label);
    cell->imageView()->setImage(ui::Image::named(QString::fromLatin1(picture)));
    return cell;
}

ui::TableView* makeList(ui::ViewController& screen, ui::TableViewDataSource* ds, ui::TableViewDelegate* d)
{
    ui::TableView* table = addList(screen, ds, d);
    // Reloaded at once so the rows already in the source array show without waiting for a later
    // load.
    table->reloadData();
    return table;
}

} // namespace

MyCameraUser& SessionSchoolChoice::user() const
{
    return m_user ? *m_user : MyCameraUser::sharedUser();
}

std::string SessionSchoolChoice::phoneNum()
{
    return user().phoneNum();
}

std::vector<model::SchoolInfo> SessionSchoolChoice::getSchool(const std::string& phone)
{
    return user().getSchool(phone);
}

int64_t SessionSchoolChoice::setUserClass(const std::string& phone, const std::string& classIndex)
{
    return user().setUserClass(phone, classIndex);
}

// --- School chooser -------------------------------------------------------------------

SchoolViewController::SchoolViewController(ScreenServices env, std::shared_ptr<SchoolChoiceSession> session)
    : m_env(std::move(env)), m_session(orSession(std::move(session), m_env))
{}

// The table is a QPointer, so it is null once the table is gone. If the table is still there, its
// data source and delegate are cleared so it cannot call back into this destroyed controller.
SchoolViewController::~SchoolViewController()
{
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void SchoolViewController::viewDidLoad()
{
    // getSchoolInfo() appends, so clearing here keeps a second load from listing every school
    // twice.
    m_sourceArray.clear();
    setTitle(QString::fromUtf8(kTitle));
    m_table = makeList(*this, this, this);
    // The button holds only a weak pointer, so it does not keep the screen alive. A tap after the
    // screen is gone does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    navigationItem().leftBarButtonItem =
        std::make_shared<ui::BarButtonItem>(QStringLiteral("取消"), ui::BarButtonItem::Style::Bordered, [weak] {
            if (auto self = std::dynamic_pointer_cast<SchoolViewController>(weak.lock()))
                self->cancelAction();
        });
    // Called after the table exists, so its reload reaches the table.
    getSchoolInfo();
}

void SchoolViewController::getSchoolInfo()
{
    // Answered at once: the session sends nothing for it.
    for (model::SchoolInfo& s : m_session->getSchool(m_session->phoneNum()))
        m_sourceArray.push_back(std::move(s));
    // Before viewDidLoad there is no table, and the schools are only stored.
    if (m_table)
        m_table->reloadData();
}

void SchoolViewController::cancelAction()
{
    dismissViewController(true);
}

void SchoolViewController::infirmAction()
{
    dismissViewController(true);
}

ui::TableViewCell* SchoolViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // An out-of-range row gets a cell with an empty label instead of reading past the array.
    const bool valid = ip.row >= 0 && static_cast<size_t>(ip.row) < m_sourceArray.size();
    ui::TableViewCell* cell =
        choiceCell(table, valid ? text(m_sourceArray[static_cast<size_t>(ip.row)].name) : QString(), "school_icon.png");
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    return cell;
}

void SchoolViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    // Out-of-range rows, and a chooser without a navigation controller, push nothing.
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_sourceArray.size() || !navigationController())
        return;
    const model::SchoolInfo& school = m_sourceArray[static_cast<size_t>(ip.row)];
    // The class chooser gets this same session object, so its "完成" goes to the session the schools
    // came from.
    auto classes = std::make_shared<ClassViewController>(m_env, m_session);
    classes->setClassName("ClassViewController");
    // The class list and the school are copied, so the class chooser does not depend on
    // m_sourceArray staying unchanged.
    classes->setSourceArray(school.classArray);
    classes->setSchoolInfo(school);
    navigationController()->pushViewController(classes, true);
}

// --- Class chooser --------------------------------------------------------------------

ClassViewController::ClassViewController(const ScreenServices& env, std::shared_ptr<SchoolChoiceSession> session)
    : m_session(orSession(std::move(session), env))
{}

ClassViewController::~ClassViewController()
{
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void ClassViewController::viewDidLoad()
{
    setTitle(QString::fromUtf8(kTitle));
    // Each load starts with no class chosen, and -1 means none.
    m_selectIndex = -1;
    m_table = makeList(*this, this, this);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(QStringLiteral("完成"), ui::BarButtonItem::Style::Bordered, [weak] {
            if (auto self = std::dynamic_pointer_cast<ClassViewController>(weak.lock()))
                self->setClassInfo();
        });
}

ui::TableViewCell* ClassViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const bool valid = ip.row >= 0 && static_cast<size_t>(ip.row) < m_sourceArray.size();
    ui::TableViewCell* cell =
        choiceCell(table, valid ? text(m_sourceArray[static_cast<size_t>(ip.row)].name) : QString(), "class_info.png");
    // The checkmark is set from m_selectIndex rather than from the reused cell, so a reused cell
    // never keeps another row's mark.
    cell->setAccessoryType(ip.row == m_selectIndex ? ui::TableViewCell::Accessory::Checkmark
                                                   : ui::TableViewCell::Accessory::None);
    return cell;
}

void ClassViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_sourceArray.size())
        return;
    // Example: with row 2 checked, tapping row 4 clears row 2's visible cell, sets m_selectIndex
    // to 4 and checks row 4. Tapping row 4 again leaves it checked.
    if (ip.row != m_selectIndex && m_selectIndex >= 0) {
        if (ui::TableViewCell* old = table.cellForRow({0, m_selectIndex}))
            old->setAccessoryType(ui::TableViewCell::Accessory::None);
    }
    m_selectIndex = ip.row;
    if (ui::TableViewCell* now = table.cellForRow(ip))
        now->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
}

void ClassViewController::setClassInfo()
{
    // Does nothing when no row is chosen, or when the class list was replaced by a shorter one
    // after the choice.
    if (m_selectIndex < 0 || static_cast<size_t>(m_selectIndex) >= m_sourceArray.size())
        return;
    // A class with no index sends an empty string, and the session's result is discarded.
    const model::ClassInfo& chosen = m_sourceArray[static_cast<size_t>(m_selectIndex)];
    (void)m_session->setUserClass(m_session->phoneNum(), chosen.index.value_or(std::string()));
}

} // namespace kv::school
