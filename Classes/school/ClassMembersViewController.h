// The class roster ("花名册"): the babies of the user's own class (a head teacher's: the
// class of classIndex) with a name search; a baby opens the baby detail, "红花统计" the
// rewards of all babies matched to the roster. Opened by class name from the main menu.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/school/ClassListViewController.h"

#include <QPointer>
#include <string>
#include <vector>

namespace ui {
class ProgressHUD;
}

namespace kv::school {

class ClassMembersViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::SearchDisplayDelegate {
public:
    static constexpr const char* kTitle = "花名册";
    static constexpr const char* kPrizeButton = "红花统计";
    static constexpr double kRowHeight = 55;

    explicit ClassMembersViewController(ScreenServices env);
    ~ClassMembersViewController() override;

    // The class a head teacher's roster lists; other kinds list the user's own class.
    void setClassIndex(const std::string& index) { m_classIndex = index; }
    const std::string& classIndex() const { return m_classIndex; }

    void viewDidLoad() override;
    void loadContacts();
    void filterContentForSearchText(const QString& text);
    // The babies whose name holds `text` (ignoring case and diacritics) as positions in
    // `babies`, in roster order, with the babies and results the search looked at.
    struct NameSearch {
        std::vector<size_t> found;
        std::size_t steps = 0;
    };
    static NameSearch searchNames(const std::vector<model::BabyInfo>& babies, const QString& text);
    bool isExistInSearchArray(const model::BabyInfo& baby) const;
    void prizeStatis();

    // Search display.
    bool shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar& bar) override;

    int numberOfRows(ui::TableView& table, int) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    ui::SearchDisplayController* searchDisplayController() const { return m_search.get(); }
    const std::vector<model::BabyInfo>& contactrs() const { return m_contactrs; }
    const std::vector<model::BabyInfo>& filteredContactrs() const { return m_filtered; }
    bool isLoading() const { return m_loading; }

private:
    bool isResults(const ui::TableView& table) const;
    const model::BabyInfo* babyAt(const ui::TableView& table, int row) const;

    ScreenServices m_env;
    std::string m_classIndex;
    QPointer<ui::TableView> m_table;
    std::unique_ptr<ui::SearchDisplayController> m_search;
    std::vector<model::BabyInfo> m_contactrs;
    std::vector<model::BabyInfo> m_filtered;
    // Positions in m_contactrs of the babies in m_filtered.
    std::vector<size_t> m_filteredAt;
    bool m_loading = false;
    // The load's overlay, which sits on the container's view: it goes with this screen.
    QPointer<ui::ProgressHUD> m_loadingOverlay;
};

} // namespace kv::school
