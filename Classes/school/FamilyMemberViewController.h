// The family members of one baby as the web service knows them. A parent adds members
// and opens the member editor on a row; the school's staff call, text or chat with a
// member (the chat only with registered members).
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/PhoneCalls.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <optional>
#include <vector>

namespace kv::school {

// What the editor posts after an add: its edit dictionary and the new avatar, if any.
struct NewMember {
    kv::ProfileFields fields;
    std::optional<ui::Image> avatar;
};

class FamilyMemberViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::ActionSheetDelegate,
                                   public ui::MessageComposerDelegate,
                                   public kv::BabyReceiver {
public:
    static constexpr const char* kClassName = "FamilyMemberViewController";
    static constexpr const char* kUnregisteredChatText = "不能与非注册用户聊天";

    explicit FamilyMemberViewController(ScreenServices env);
    ~FamilyMemberViewController() override;

    void setBaby(const model::BabyInfo& baby) override { m_baby = baby; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void loadContacts();
    void addMember();
    void cancelByPresent();
    void reloadPersons();
    void addMemberSucess(const NewMember& added);
    void deleteMemberSucess(const model::PersonInfo& deleted);

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_contactrs.size()); }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return 65; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex) override;
    void messageComposerDidFinish(ui::MessageComposer& composer, ui::MessageComposeResult result) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<model::PersonInfo>& contactrs() const { return m_contactrs; }
    bool needReload() const { return m_needReload; }

private:
    void push(std::shared_ptr<ui::ViewController> screen);

    ScreenServices m_env;
    std::optional<model::BabyInfo> m_baby;
    QPointer<ui::TableView> m_table;
    std::vector<model::PersonInfo> m_contactrs;
    std::optional<model::PersonInfo> m_selectMember;
    bool m_needReload = true;
};

} // namespace kv::school
