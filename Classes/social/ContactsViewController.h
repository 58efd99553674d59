// The contacts ("老师信息"): the people the user can reach, each offering a call, a text
// message or a chat. A parent sees the active baby's teachers; teachers and head
// teachers see teachers and parents, a parent with the names of their children in the
// class. A search bar filters by name, ignoring case and diacritics.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/PhoneCalls.h"
#include "Platform/UI/SearchDisplayController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace kv::social {

class ContactsViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ui::SearchDisplayDelegate,
                               public ui::ActionSheetDelegate,
                               public ui::MessageComposerDelegate {
public:
    static constexpr const char* kClassName = "ContactsViewController";

    explicit ContactsViewController(ScreenServices env);
    ~ContactsViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void loadContacts();
    std::vector<model::BabyInfo> babyForIndex(const std::vector<std::string>& indexes) const;
    void filterContentForSearchText(const QString& text);
    // The positions in `people` of those whose name holds `text` (ignoring case and
    // diacritics), in list order, and the number of entries looked at to find them.
    struct NameSearch {
        std::vector<size_t> found;
        std::size_t steps = 0;
    };
    static NameSearch searchNames(const std::vector<model::PersonInfo>& people, const QString& text);
    // Whether the contact at that position is among the search results.
    bool isExistInSearchArray(size_t contact) const;
    // Whether `name` holds `text`, ignoring case and diacritics.
    static bool nameMatches(const QString& name, const QString& text);
    // The second line of a contact's row (a parent's children are named once and kept).
    QString secondLine(model::PersonInfo& person);

    bool shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar& bar) override;

    int numberOfRows(ui::TableView& table, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex) override;
    void messageComposerDidFinish(ui::MessageComposer& composer, ui::MessageComposeResult result) override;

    ui::TableView* aTableView() const { return m_tableView; }
    ui::SearchDisplayController* searchDisplay() const { return m_search.get(); }
    const std::vector<model::PersonInfo>& contactrs() const { return m_contactrs; }
    const std::vector<model::BabyInfo>& members() const { return m_members; }
    std::vector<model::PersonInfo> filteredContactrs() const;
    const std::optional<model::PersonInfo>& selectMan() const { return m_selectMan; }
    std::shared_ptr<CSChatMessageViewController> chatDetailViewController() const { return m_chat; }

private:
    bool isResults(const ui::TableView& table) const;
    model::PersonInfo* personAt(const ui::TableView& table, int row);

    ScreenServices m_env;
    QPointer<ui::TableView> m_tableView;
    QPointer<ui::SearchBar> m_searchBar;
    std::unique_ptr<ui::SearchDisplayController> m_search;
    std::vector<model::PersonInfo> m_contactrs;
    std::vector<model::BabyInfo> m_members;
    // Positions in m_contactrs, in its order.
    std::vector<size_t> m_filtered;
    std::optional<model::PersonInfo> m_selectMan;
    std::shared_ptr<CSChatMessageViewController> m_chat;
};

} // namespace kv::social
