/*
 * Implements two screens: the school's class list with a name search, and one class's detail
 * listing its teachers or its babies. Each starts its load in initSelf through loadUnderOverlay.
 * The session call runs off the main thread and fills a shared vector. The finishing step then
 * moves that vector into the screen's array, clears the loading flag and reloads the table, but
 * only if the screen still lives. Tapping a class pushes a detail screen that holds a copy of that
 * class. In the detail, a baby opens the baby detail, and a teacher opens an action sheet whose
 * answer comes back to actionSheetClickedButtonAtIndex.
 */
#include "Classes/school/ClassListViewController.h"

#include "Classes/school/ClassListTeacherBabyDetailController.h"
#include "Classes/school/SchoolScreens.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/SearchText.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

namespace kv::school {

namespace {

// Runs `task` off the main thread under "加载中..." on `host`, then `done` on the main
// queue (only while `owner` lives).
template <typename Owner>
void loadUnderOverlay(ui::View* host, const std::shared_ptr<Owner>& owner, std::function<void()> task,
                      std::function<void(Owner&)> done)
{
    ui::ProgressHUD* hud = loadingOverlay(host);
    // Only a weak reference reaches the completion, so the overlay never keeps a closed screen
    // alive, and a screen gone before the task ends gets no callback.
    std::weak_ptr<Owner> weak = owner;
    hud->showWhileExecuting(
        std::move(task),
        [weak, done = std::move(done)] {
            if (auto self = weak.lock())
                done(*self);
        },
        true);
}

} // namespace

// --- Class list -----------------------------------------------------------------------

ClassListViewController::ClassListViewController(ScreenServices env) : m_env(std::move(env)) {}

ClassListViewController::~ClassListViewController()
{
    // The data source and delegate are cleared only while the table still exists, since the
    // QPointer turns null once it is destroyed; afterwards the table can no longer call back into
    // this object.
    m_search.reset();
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void ClassListViewController::viewDidLoad()
{
    initSelf();
}

void ClassListViewController::initSelf()
{
    setTitle(QString::fromUtf8(kTitle));
    setupBackItem(*this);
    ui::View* root = view();
    m_table = addList(*this, this, this);

    // The search bar spans the root view's width and sits in the table header. Its results table
    // uses this screen as data source and delegate as well, so every table callback first asks
    // isResults which table is calling.
    auto* bar = new ui::SearchBar(QRectF(0, 0, root->bounds().width(), ui::SearchBar::kHeight));
    m_table->setTableHeaderView(bar);
    m_search = std::make_unique<ui::SearchDisplayController>(bar, this);
    m_search->setSearchResultsDataSource(this);
    m_search->setSearchResultsDelegate(this);
    m_filteredClassArray.clear();

    // The list comes off the main thread; the screen stays usable meanwhile.
    m_loading = true;
    // The vector is shared between the background task and the completion, so the task writes its
    // result without touching the screen itself.
    auto classes = std::make_shared<std::vector<model::ClassListTeacherBaby>>();
    MyCameraUser* session = &m_env.session();
    loadUnderOverlay<ClassListViewController>(
        root, std::static_pointer_cast<ClassListViewController>(shared_from_this()),
        [session, classes] {
            // The error code is never read afterwards; whatever list the call returns is the list
            // that gets shown.
            int64_t error = 0;
            *classes = session->getClassInSchoolRefresh(true, error);
        },
        [classes](ClassListViewController& self) {
            // Runs on the main queue; m_table is checked because the table may already be
            // destroyed.
            self.m_classListArray = std::move(*classes);
            self.m_loading = false;
            if (self.m_table)
                self.m_table->reloadData();
        });
}

bool ClassListViewController::isResults(const ui::TableView& table) const
{
    // Before initSelf has created m_search, every table counts as the main list.
    return m_search && &table == m_search->searchResultsTableView();
}

int ClassListViewController::numberOfRows(ui::TableView& table, int)
{
    // For the results table the filter is rebuilt from the current search text on each row count,
    // so cellForRow and didSelectRow read the same list the count came from. Example: classes
    // "大一班", "大二班" and "小一班" with the text "大" give 2 rows.
    if (!isResults(table))
        return static_cast<int>(m_classListArray.size());
    m_filteredClassArray.clear();
    const QString needle = m_search->searchBar()->text();
    for (const model::ClassListTeacherBaby& c : m_classListArray) {
        if (nameContains(text(c.className), needle))
            m_filteredClassArray.push_back(c);
    }
    return static_cast<int>(m_filteredClassArray.size());
}

const model::ClassListTeacherBaby* ClassListViewController::classAt(ui::TableView& table, int row) const
{
    const auto& list = isResults(table) ? m_filteredClassArray : m_classListArray;
    // A negative row, or one past the chosen list, gives null, and callers then skip the row.
    return row >= 0 && static_cast<size_t>(row) < list.size() ? &list[static_cast<size_t>(row)] : nullptr;
}

ui::TableViewCell* ClassListViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const QString id = QStringLiteral("classList");
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(id));
    // A new cell is made when nothing is reused under "classList", or when the reused cell is not
    // a MoreLabelCell.
    if (!cell)
        cell = new MoreLabelCell(ui::TableViewCell::Style::Subtitle, id);
    const model::ClassListTeacherBaby* c = classAt(table, ip.row);
    if (!c)
        return cell;
    cell->titleLabel()->setText(text(c->className));
    cell->avatarImageView()->setImage(ui::Image::named(QStringLiteral("MessageBox.png")));
    // The counts come from the class's own arrays, e.g. 2 teachers and 25 babies give "老师2人
    // 学生25人".
    cell->setSecondLabel(QStringLiteral("老师%1人 学生%2人")
                             .arg(static_cast<qlonglong>(c->teacherArray.size()))
                             .arg(static_cast<qlonglong>(c->babyArray.size())));
    cell->secLabel()->setFont(ui::Label::systemFont(14));
    cell->detailTextLabel()->setFont(ui::Label::systemFont(14));
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    return cell;
}

void ClassListViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    const model::ClassListTeacherBaby* c = classAt(table, ip.row);
    ui::NavigationController* nav = navigationController();
    // Without a class at that row, or without a navigation controller, nothing is pushed.
    if (!c || !nav)
        return;
    auto detail = std::make_shared<ClassListTeacherBabyDetailController>(m_env);
    detail->setClassName("ClassListTeacherBabyDetailController");
    // The class is set before the push because the detail's initSelf reads its classIndex and
    // teacher list when its view loads.
    detail->setClassLsitTeacherBaby(*c);
    nav->pushViewController(detail, true);
}

// --- Class detail ---------------------------------------------------------------------

ClassListTeacherBabyDetailController::ClassListTeacherBabyDetailController(ScreenServices env) : m_env(std::move(env))
{}

ClassListTeacherBabyDetailController::~ClassListTeacherBabyDetailController()
{
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void ClassListTeacherBabyDetailController::viewDidLoad()
{
    initSelf();
}

void ClassListTeacherBabyDetailController::initSelf()
{
    setTitle(QString::fromUtf8(kTitle));
    ui::View* root = view();
    m_table = addList(*this, this, this);
    m_table->setObjectName(QStringLiteral("teacherBabyDetail"));

    // Index 0 is teachers and index 1 is babies; the control replaces the navigation title.
    m_segment = new ui::SegmentedControl({QStringLiteral("老 师"), QStringLiteral("学 生")});
    m_segment->setFrame(QRectF(0, 0, 160, 30));
    root->addSubview(m_segment);
    navigationItem().titleView = m_segment;
    m_segment->setSelectedSegmentIndex(0);
    m_segment->addTarget(ui::ControlEvent::ValueChanged, [this] { segmentValueChanged(); });
    setupBackItem(*this);
    // Called directly once the control exists, so the first rows follow the selected segment.
    segmentValueChanged();

    // The baby list is emptied before the load, so the baby segment shows "该班级暂无学生！" until the
    // load has finished.
    m_classMembersArray.clear();
    m_loading = true;
    auto babies = std::make_shared<std::vector<model::BabyInfo>>();
    MyCameraUser* session = &m_env.session();
    // A class without a classIndex asks with an empty string.
    const std::string classIndex = m_class.classIndex.value_or(std::string());
    loadUnderOverlay<ClassListTeacherBabyDetailController>(
        root, std::static_pointer_cast<ClassListTeacherBabyDetailController>(shared_from_this()),
        [session, babies, classIndex] {
            int64_t error = 0;
            *babies = session->getClassMembers(true, classIndex, error);
        },
        [babies](ClassListTeacherBabyDetailController& self) {
            self.m_classMembersArray = std::move(*babies);
            self.m_loading = false;
            if (self.m_table)
                self.m_table->reloadData();
        });
}

void ClassListTeacherBabyDetailController::segmentValueChanged()
{
    if (m_table)
        m_table->reloadData();
}

bool ClassListTeacherBabyDetailController::showingTeachers() const
{
    return !m_segment || m_segment->selectedSegmentIndex() == 0;
}

int ClassListTeacherBabyDetailController::numberOfRows(ui::TableView&, int)
{
    const size_t n = showingTeachers() ? m_class.teacherArray.size() : m_classMembersArray.size();
    // At least one row, so an empty list still shows its placeholder; e.g. 0 teachers still give 1
    // row.
    return static_cast<int>(std::max<size_t>(n, 1));
}

ui::TableViewCell* ClassListTeacherBabyDetailController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const bool teachers = showingTeachers();
    const size_t count = teachers ? m_class.teacherArray.size() : m_classMembersArray.size();
    // An empty list gets a single plain cell carrying the "no teacher" or "no baby" message.
    if (count == 0) {
        const QString id = QStringLiteral("cellID");
        ui::TableViewCell* cell = table.dequeueReusableCell(id);
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, id);
        cell->textLabel()->setText(QString::fromUtf8(teachers ? kNoTeacher : kNoBaby));
        cell->textLabel()->setFont(ui::Label::systemFont(15));
        return cell;
    }
    const QString id = teachers ? QStringLiteral("teacherCell") : QStringLiteral("babyCell");
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(id));
    if (!cell)
        cell = new MoreLabelCell(ui::TableViewCell::Style::Default, id);
    // The row is clamped into 0..count-1, e.g. row 5 with 3 babies reads index 2, so indexing
    // never runs past the array.
    const size_t row = std::min(static_cast<size_t>(std::max(ip.row, 0)), count - 1);
    if (teachers) {
        const model::PersonInfo& p = m_class.teacherArray[row];
        cell->titleLabel()->setText(text(p.name));
        cell->setSecondLabel(text(p.mobilephone));
        showAvatar(*cell, p.avatarUrl);
    } else {
        const model::BabyInfo& b = m_classMembersArray[row];
        cell->titleLabel()->setText(text(b.name));
        cell->setSecondLabel(text(b.sexuality));
        showAvatar(*cell, b.avatarUrl);
    }
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    return cell;
}

void ClassListTeacherBabyDetailController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    // With an empty list, the placeholder at row 0 fails both size checks, so tapping it does
    // nothing.
    if (ip.row < 0)
        return;
    const size_t row = static_cast<size_t>(ip.row);
    if (!showingTeachers()) {
        if (row < m_classMembersArray.size())
            openBabyDetail(navigationController(), m_classMembersArray[row], m_env);
        return;
    }
    if (row >= m_class.teacherArray.size())
        return;
    // The teacher is copied now because the sheet's answer arrives later, in
    // actionSheetClickedButtonAtIndex.
    m_selectMan = m_class.teacherArray[row];
    auto* sheet = new ui::ActionSheet(QString(), this, QStringLiteral("取消"), QString(),
                                      {QStringLiteral("打电话"), QStringLiteral("发短信"), QStringLiteral("进入聊天")});
    sheet->showInView(view());
}

void ClassListTeacherBabyDetailController::actionSheetClickedButtonAtIndex(ui::ActionSheet&, int buttonIndex)
{
    if (!m_selectMan)
        return;
    const QString phone = text(m_selectMan->mobilephone);
    // When callOrText reports that it handled the button, nothing more happens; otherwise only
    // index 2 opens the chat.
    if (callOrText(buttonIndex, phone, this))
        return;
    switch (buttonIndex) {
    case 2: {
        std::shared_ptr<ui::ViewController> chat = m_env.screen(kChatScreen);
        if (!chat || !navigationController())
            break;
        // The teacher is handed over only when the screen implements ChatPartnerReceiver; the
        // screen is pushed either way.
        if (auto* partner = dynamic_cast<ChatPartnerReceiver*>(chat.get()))
            partner->setLinkMan(m_selectMan);
        m_chat = chat;
        navigationController()->pushViewController(chat, true);
        break;
    }
    default: break;
    }
}

} // namespace kv::school
