// A list of texts of which the user picks one (a relation, a sex, a filter); the choice
// goes back through ChangedTextReceiver, or, when editAble, a one-field editor opens.
#pragma once

#include "Classes/views/EditorTableViewController.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kv {

class SourceViewController : public EditorTableViewController {
public:
    SourceViewController();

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
};

} // namespace kv
