// The cookbook's list row: the dishes of one type of one day as a grid of photographs,
// three to a line, whose measures follow the phone's screen. A tapped dish goes to the
// row's delegate. Main thread.
#pragma once

#include "Classes/model/Records.h"
#include "Platform/UI/CollectionView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

#include <QPointer>

#include <vector>

namespace kv::school {

// The grid's measures for the longer side of the main screen, in single precision.
struct CookGridMeasures {
    float side = 99;
    float spacing = 1.5f;
    static CookGridMeasures forLongerSide(double points);
    // Of the application's screen.
    static CookGridMeasures current();
};

class CookbookCellDelegate {
public:
    virtual ~CookbookCellDelegate() = default;
    virtual void loadCookDetail(const model::CookbookInfo& dish) = 0;
};

class CookbookCell : public ui::TableViewCell, public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
public:
    static constexpr const char* kReuseIdentifier = "CookbookCell";
    static constexpr const char* kItemIdentifier = "CookItemCell";

    CookbookCell();
    ~CookbookCell() override;

    // The row height for `count` dishes: the spacing alone for none, else the lines of
    // photographs with 5 points between them (the grid itself uses the spacing).
    static double calculateConentHeight(size_t count);
    static double calculateConentHeight(const std::vector<model::CookbookInfo>& dishes)
    {
        return calculateConentHeight(dishes.size());
    }

    void setCookInfos(std::vector<model::CookbookInfo> dishes);
    const std::vector<model::CookbookInfo>& cookInfos() const { return m_cookInfos; }
    void setCookDelegate(CookbookCellDelegate* d) { m_cookDelegate = d; }
    CookbookCellDelegate* cookDelegate() const { return m_cookDelegate; }
    bool expandAll() const { return m_expandAll; }
    void setExpandAll(bool on) { m_expandAll = on; }

    ui::Label* titleLabel() const { return m_titleLabel; }
    ui::CollectionView* sharePhotoCollectionView() const { return m_grid; }

    // Grid.
    int numberOfItems(ui::CollectionView&) override { return static_cast<int>(m_cookInfos.size()); }
    ui::CollectionViewCell* cellForItem(ui::CollectionView& grid, int item) override;
    void didSelectItem(ui::CollectionView& grid, int item) override;

protected:
    void layoutSubviews() override;

private:
    void setupCollectionView();
    void relayoutForContent();

    CookGridMeasures m_measures;
    ui::Label* m_titleLabel = nullptr;
    QPointer<ui::CollectionView> m_grid;
    std::vector<model::CookbookInfo> m_cookInfos;
    CookbookCellDelegate* m_cookDelegate = nullptr;
    bool m_expandAll = false;
};

} // namespace kv::school
