// A list of texts of which the user picks one (a relation, a sex, a filter); the choice
// goes back through ChangedTextReceiver, or, when editAble, a one-field editor opens.
#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kv {

class SourceViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    SourceViewController();
    ~SourceViewController() override;

    QStringList sourceArray() const { return m_sourceArray; }
    void setSourceArray(const QStringList& options) { m_sourceArray = options; }
    QString showText() const { return m_showText; }
    void setShowText(const QString& t) { m_showText = t; }
    void setPushController(const std::shared_ptr<ui::ViewController>& opener) { m_pushController = opener; }
    std::shared_ptr<ui::ViewController> pushController() const { return m_pushController.lock(); }
    bool showSelection() const { return m_showSelection; }
    void setShowSelection(bool on) { m_showSelection = on; }
    int selectIndex() const { return m_selectIndex; }
    void setSelectIndex(int i) { m_selectIndex = i; }
    bool editAble() const { return m_editAble; }
    void setEditAble(bool on) { m_editAble = on; }
    std::optional<ui::IndexPath> selectIndexPath() const { return m_selectIndexPath; }

    ui::TableView* aTableView() const { return m_tableView; }

    void loadView() override;
    void viewDidLoad() override;

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_sourceArray.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    QStringList m_sourceArray;
    QString m_showText;
    std::weak_ptr<ui::ViewController> m_pushController;
    bool m_showSelection = false;
    int m_selectIndex = 0;
    bool m_editAble = false;
    std::optional<ui::IndexPath> m_selectIndexPath;
    QPointer<ui::TableView> m_tableView;
};

} // namespace kv
