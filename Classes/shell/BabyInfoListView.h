// The baby switcher: a pop-up panel listing the account's babies with a check mark on
// the active one. Choosing a row makes that baby active, stores it and tells the
// screens with ChangeActiveBaby (the baby as object); then the panel closes.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/views/PopoverView.h"
#include "Platform/UI/TableView.h"

#include <QPointer>

#include <optional>
#include <vector>

namespace kv::model {
class BabyInfoManager;
}

namespace kv::shell {

// A row of the switcher: its background picture fills it, under the check mark.
class BabyRowCell : public ui::TableViewCell {
public:
    explicit BabyRowCell(const QString& reuseIdentifier);
    const ui::Image& backgroundImage() const { return m_background; }
    QString backgroundName() const { return m_backgroundName; }
    void setBackgroundName(const QString& name);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    ui::Image m_background;
    QString m_backgroundName;
};

class BabyInfoListView : public kv::PopoverView, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kWidth = 300;
    static constexpr double kRowHeight = 45;

    // Takes the cached babies of `store` (null: the shared store) and makes the panel
    // over `parentView`; the caller then calls show().
    explicit BabyInfoListView(ui::View* parentView, kv::model::BabyInfoManager* store = nullptr);
    ~BabyInfoListView() override;

    void initUserList();

    const std::vector<kv::model::BabyInfo>& babyInfoArray() const { return m_babyInfoArray; }
    ui::TableView* table() const { return m_table; }
    std::optional<ui::IndexPath> selectIndexPath() const { return m_selectIndexPath; }
    void setSelectIndexPath(std::optional<ui::IndexPath> ip) { m_selectIndexPath = ip; }

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_babyInfoArray.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    // The panel's height for n babies.
    static double heightFor(size_t n) { return kRowHeight * static_cast<double>(n) + 50; }

private:
    kv::model::BabyInfoManager& m_store;
    std::vector<kv::model::BabyInfo> m_babyInfoArray;
    QPointer<ui::TableView> m_table;
    std::optional<ui::IndexPath> m_selectIndexPath;
};

} // namespace kv::shell
