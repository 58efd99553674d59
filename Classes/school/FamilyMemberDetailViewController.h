// One person with avatar, name, phone and relation to the baby, in three modes: the
// signed-in user's own details (personal), an existing family member (member) or a new
// one. Saves a change or an add to the web service, deletes an unregistered member, and
// tells the family list and the main screen by notifications.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/EditorReceivers.h"
#include "Classes/views/OpenedScreens.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <optional>

namespace kv::school {

class FamilyMemberDetailViewController : public ui::ViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate,
                                         public kv::ShowPersonalInfoReceiver,
                                         public kv::ChangedTextReceiver {
public:
    static constexpr const char* kClassName = "FamilyMemberDetailViewController";

    explicit FamilyMemberDetailViewController(ScreenServices env);
    ~FamilyMemberDetailViewController() override;

    void setShowPersonalInfo(bool own) override { m_showPersonalInfo = own; }
    bool showPersonalInfo() const { return m_showPersonalInfo; }
    void setMember(const model::PersonInfo& member) { m_member = member; }
    const std::optional<model::PersonInfo>& member() const { return m_member; }
    void setChangedText(const QString& text) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The "完成" button.
    void saveUserInfo();
    void changeAvatar();
    void deleteMember();
    void cancelByPresent();
    void takeAvatar(const ui::Image& fitted);

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_textArray.size()) + 1; }
    double heightForRow(ui::TableView&, const ui::IndexPath& ip) override { return ip.row == 0 ? 80 : 44; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView&, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    ui::View* viewForFooter(ui::TableView& table, int section) override;
    double heightForFooter(ui::TableView&, int) override { return 76; }

    // Whether a row reacts to a tap.
    bool canTap(int row) const;
    ui::TableView* aTableView() const { return m_table; }
    const QStringList& textArray() const { return m_textArray; }
    const kv::ProfileFields& editDic() const { return m_editDic; }

private:
    bool personal() const { return m_showPersonalInfo; }
    bool newMember() const { return !m_showPersonalInfo && !m_member; }
    bool presented() const;
    void close();

    ScreenServices m_env;
    bool m_showPersonalInfo = false;
    std::optional<model::PersonInfo> m_member;
    QPointer<ui::TableView> m_table;
    QStringList m_textArray;
    kv::ProfileFields m_editDic;
    ui::Image m_avatarImage;
    bool m_avatarImageChanged = false;
    std::optional<ui::IndexPath> m_readyEditIndexPath;
    AvatarChooser m_chooser;
};

} // namespace kv::school
