// A grid of items in rows (a flow layout): item size, spacings between items and lines,
// section insets; cells reused by identifier, selection by tap, reload from the data
// source. One section.
#pragma once

#include "Platform/UI/ScrollView.h"

#include <QString>

#include <map>
#include <optional>

namespace ui {

class CollectionView;

class CollectionViewCell : public View {
public:
    explicit CollectionViewCell(const QString& reuseIdentifier = {});
    const QString& reuseIdentifier() const { return m_reuseId; }
    View* contentView() const { return m_content; }
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    virtual void prepareForReuse() {}

protected:
    void layoutSubviews() override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    friend class CollectionView;
    QString m_reuseId;
    View* m_content;
    bool m_selected = false;
    CollectionView* m_collection = nullptr;
    int m_item = -1;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfItems(CollectionView&) = 0;
    // A new cell or one from dequeueReusableCell; the grid owns it.
    virtual CollectionViewCell* cellForItem(CollectionView&, int item) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool shouldSelectItem(CollectionView&, int /*item*/) { return true; }
    virtual void didSelectItem(CollectionView&, int /*item*/) {}
    virtual void didDeselectItem(CollectionView&, int /*item*/) {}
};

struct FlowLayout {
    QSizeF itemSize{50, 50};
    double minimumInteritemSpacing = 10;
    double minimumLineSpacing = 10;
    EdgeInsets sectionInset;
};

class CollectionView : public ScrollView {
public:
    explicit CollectionView(const QRectF& frame = {}, const FlowLayout& layout = {}, View* parent = nullptr);
    ~CollectionView() override;

    void setDataSource(CollectionViewDataSource* ds) { m_dataSource = ds; }
    void setCollectionDelegate(CollectionViewDelegate* d);
    const FlowLayout& layout() const { return m_layout; }
    void setLayout(const FlowLayout& layout);
    void setAllowsMultipleSelection(bool on) { m_multiple = on; }

    void reloadData();
    CollectionViewCell* dequeueReusableCell(const QString& identifier);

    int numberOfItems() const { return m_count; }
    // Where an item lies in the content: items fill a row left to right, as many as fit
    // the width less the insets with at least the inter-item spacing, spread evenly.
    QRectF frameForItem(int item) const;
    int itemsPerRow() const;
    CollectionViewCell* cellForItem(int item) const;

    // As a finger tap makes it, and in code.
    void tapItem(int item);
    void selectItem(int item);
    void deselectItem(int item);
    std::vector<int> selectedItems() const;

protected:
    void didChangeOffset() override { updateVisibleCells(); }
    void resizeEvent(QResizeEvent* e) override;

private:
    void updateVisibleCells();
    void enqueue(CollectionViewCell* cell);

    FlowLayout m_layout;
    CollectionViewDataSource* m_dataSource = nullptr;
    CollectionViewDelegate* m_delegate = nullptr;
    int m_count = 0;
    bool m_multiple = false;
    std::map<int, CollectionViewCell*> m_visible;
    std::multimap<QString, CollectionViewCell*> m_pool;
    std::vector<int> m_selected;
};

} // namespace ui
