// One class ("班级信息"): its teachers ("老 师") or its babies ("学 生"), switched in the
// title. A baby opens the baby detail; a teacher offers a call, a text message or a chat.
// The babies are asked for once, off the main thread under a progress overlay.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/school/ClassListViewController.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/PhoneCalls.h"

#include <QPointer>
#include <optional>

namespace kv::school {

class ClassListTeacherBabyDetailController : public ui::ViewController,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate,
                                             public ui::ActionSheetDelegate,
                                             public ui::MessageComposerDelegate {
public:
    static constexpr const char* kTitle = "班级信息";
    static constexpr const char* kNoTeacher = "该班级暂无老师！";
    static constexpr const char* kNoBaby = "该班级暂无学生！";
    static constexpr double kRowHeight = 60;

    explicit ClassListTeacherBabyDetailController(ScreenServices env);
    ~ClassListTeacherBabyDetailController() override;

    void setClassLsitTeacherBaby(const model::ClassListTeacherBaby& c) { m_class = c; }
    const model::ClassListTeacherBaby& classLsitTeacherBaby() const { return m_class; }

    void viewDidLoad() override;
    void initSelf();
    void segmentValueChanged();

    int numberOfRows(ui::TableView&, int) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    void actionSheetClickedButtonAtIndex(ui::ActionSheet&, int buttonIndex) override;
    void messageComposerDidFinish(ui::MessageComposer&, ui::MessageComposeResult) override {}

    ui::SegmentedControl* segmentControl() const { return m_segment; }
    const std::vector<model::BabyInfo>& classMembersArray() const { return m_classMembersArray; }
    const std::optional<model::PersonInfo>& selectMan() const { return m_selectMan; }
    std::shared_ptr<ui::ViewController> chatDetailViewController() const { return m_chat; }
    bool isLoading() const { return m_loading; }

private:
    bool showingTeachers() const;

    ScreenServices m_env;
    model::ClassListTeacherBaby m_class;
    QPointer<ui::TableView> m_table;
    ui::SegmentedControl* m_segment = nullptr;
    std::vector<model::BabyInfo> m_classMembersArray;
    std::optional<model::PersonInfo> m_selectMan;
    std::shared_ptr<ui::ViewController> m_chat;
    bool m_loading = false;
};

} // namespace kv::school
