// A list of periods (a label and a value, the number of days, each) of which the user
// picks one; each pick goes back at once through ChangedDateReceiver and the list stays.
#pragma once

#include "Classes/views/EditorTableViewController.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kv {

class DatePickerViewController : public EditorTableViewController {
public:
    DatePickerViewController();

    // Both lists are copied: a later change by the opener does not reach the picker.
    QStringList textArray() const { return m_textArray; }
    void setTextArray(const QStringList& labels) { m_textArray = labels; }
    QStringList dateArray() const { return m_dateArray; }
    void setDateArray(const QStringList& values) { m_dateArray = values; }
    void setPushController(const std::shared_ptr<ui::ViewController>& opener) { m_pushController = opener; }
    std::shared_ptr<ui::ViewController> pushController() const { return m_pushController.lock(); }
    int queryDate() const { return m_queryDate; }
    void setQueryDate(int value) { m_queryDate = value; }

    // The value of a row, or none when the index is not below the length of dateArray (a
    // negative index counts as too large).
    std::optional<QString> selectDate(long long index) const;

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_textArray.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    QStringList m_textArray;
    QStringList m_dateArray;
    std::weak_ptr<ui::ViewController> m_pushController;
    int m_queryDate = 0;
};

} // namespace kv
