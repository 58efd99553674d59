// Choosing a school ("请选择学校") and then one of its classes ("设置班级"), for the
// registration's school and class step, which presents the school chooser in a
// navigation controller of its own. "完成" puts the user into the chosen class.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

namespace kv {
class MyCameraUser;
}

namespace kv::school {

// What the two choosers ask of the session.
class SchoolChoiceSession {
public:
    virtual ~SchoolChoiceSession() = default;
    virtual std::string phoneNum() = 0;
    virtual std::vector<model::SchoolInfo> getSchool(const std::string& phone) = 0;
    virtual int64_t setUserClass(const std::string& phone, const std::string& classIndex) = 0;
};

// The session object's side (null: the shared session).
class SessionSchoolChoice : public SchoolChoiceSession {
public:
    explicit SessionSchoolChoice(MyCameraUser* user = nullptr) : m_user(user) {}
    std::string phoneNum() override;
    std::vector<model::SchoolInfo> getSchool(const std::string& phone) override;
    int64_t setUserClass(const std::string& phone, const std::string& classIndex) override;

private:
    MyCameraUser& user() const;
    MyCameraUser* m_user;
};

class SchoolViewController : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate,
                             public ShowSchoolNameReceiver {
public:
    static constexpr const char* kTitle = "请选择学校";

    // `session` null: the session of `env`.
    explicit SchoolViewController(ScreenServices env, std::shared_ptr<SchoolChoiceSession> session = nullptr);
    ~SchoolViewController() override;

    void setShowSchoolName(bool show) override { m_showSchoolName = show; }
    bool showSchoolName() const { return m_showSchoolName; }

    void viewDidLoad() override;
    void getSchoolInfo();
    void cancelAction();
    void infirmAction();

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_sourceArray.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<model::SchoolInfo>& sourceArray() const { return m_sourceArray; }

private:
    ScreenServices m_env;
    std::shared_ptr<SchoolChoiceSession> m_session;
    QPointer<ui::TableView> m_table;
    std::vector<model::SchoolInfo> m_sourceArray;
    bool m_showSchoolName = false;
};

class ClassViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kTitle = "设置班级";

    // `session` null: the session of `env`.
    explicit ClassViewController(const ScreenServices& env, std::shared_ptr<SchoolChoiceSession> session = nullptr);
    ~ClassViewController() override;

    void setSourceArray(std::vector<model::ClassInfo> classes) { m_sourceArray = std::move(classes); }
    void setSchoolInfo(const model::SchoolInfo& school) { m_schoolInfo = school; }
    const model::SchoolInfo& schoolInfo() const { return m_schoolInfo; }

    void viewDidLoad() override;
    // "完成": puts the user into the chosen class; nothing without a choice.
    void setClassInfo();

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_sourceArray.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<model::ClassInfo>& sourceArray() const { return m_sourceArray; }
    int selectIndex() const { return m_selectIndex; }

private:
    std::shared_ptr<SchoolChoiceSession> m_session;
    QPointer<ui::TableView> m_table;
    std::vector<model::ClassInfo> m_sourceArray;
    model::SchoolInfo m_schoolInfo;
    int m_selectIndex = -1;
};

} // namespace kv::school
