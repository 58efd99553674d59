// The classes of the user's school ("班级列表") with their numbers of teachers and babies
// and a search bar over the list; a class opens its detail. The list is asked for once,
// off the main thread under a progress overlay. Opened by class name from the main menu.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Platform/UI/SearchDisplayController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <memory>
#include <vector>

namespace kv::school {

class ClassListViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
public:
    static constexpr const char* kTitle = "班级列表";
    static constexpr double kRowHeight = 60;

    explicit ClassListViewController(ScreenServices env);
    ~ClassListViewController() override;

    void viewDidLoad() override;
    void initSelf();

    int numberOfRows(ui::TableView& table, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* classListTableView() const { return m_table; }
    ui::SearchDisplayController* searchDisplayController() const { return m_search.get(); }
    const std::vector<model::ClassListTeacherBaby>& classListArray() const { return m_classListArray; }
    const std::vector<model::ClassListTeacherBaby>& filteredClassArray() const { return m_filteredClassArray; }
    bool isLoading() const { return m_loading; }

private:
    bool isResults(const ui::TableView& table) const;
    const model::ClassListTeacherBaby* classAt(ui::TableView& table, int row) const;

    ScreenServices m_env;
    QPointer<ui::TableView> m_table;
    std::unique_ptr<ui::SearchDisplayController> m_search;
    std::vector<model::ClassListTeacherBaby> m_classListArray;
    std::vector<model::ClassListTeacherBaby> m_filteredClassArray;
    bool m_loading = false;
};

} // namespace kv::school
