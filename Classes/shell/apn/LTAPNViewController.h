// The form of one access-point entry: six rows (name, description, user, password,
// proxy host and port), "安装" (save, serve and open the profile) and, for a stored
// entry, "删除".
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/shell/apn/LTAPN.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Button;
}

namespace kv::shell {

class LTAPNManager;

inline constexpr int kAPNCellLabelTag = 1004;
inline constexpr int kAPNTextFieldTag = 1005;

// Insets of the form's table, in points.
using TableInsets = ui::EdgeInsets;

class LTAPNViewController : public ui::ViewController,
                            public ui::AlertViewDelegate,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate {
public:
    static constexpr const char* kSaveFailedText = "保存失败";
    static constexpr const char* kBadPortText = "代理端口无效";

    LTAPNViewController();
    explicit LTAPNViewController(ScreenServices services);
    ~LTAPNViewController() override;

    // The entry being edited; unset for a new one (set by the first save).
    const std::optional<std::string>& APNUUID() const { return m_apnUUID; }
    void setAPNUUID(std::optional<std::string> uuid) { m_apnUUID = std::move(uuid); }
    // The stored entry whose UUID is APNUUID, or the one found before; null for none.
    std::shared_ptr<LTAPN> APN();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Stores the form and rewrites the files; false (with a toast) when the port is not
    // one from 0 to 65535 or the files could not be written.
    bool save();
    // Saves, then goes back to the list.
    void saveAndBack();
    // Saves, starts the profile server and opens the entry's profile address.
    void install();
    // Asks whether to delete the entry.
    void remove();
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) override;

    // A new entry from the six texts (the UUID of APNUUID when set).
    LTAPN APNFromForm() const;
    bool textFieldShouldReturn(ui::TextField& field);
    void textFieldDidChange(ui::TextField& field);

    const std::vector<LTAPNField>& fields();
    const std::vector<QPointer<ui::TextField>>& textFields() const { return m_textFields; }
    ui::TableView* aTableview() const { return m_tableView; }
    ui::Button* saveButton() const { return m_saveButton; }
    TableInsets contentInset() const { return m_contentInset; }
    TableInsets originalTableViewContentInset() const { return m_originalTableViewContentInset; }

    int numberOfSections(ui::TableView&) override { return m_apnUUID ? 3 : 2; }
    int numberOfRows(ui::TableView&, int section) override { return section == 0 ? 6 : 1; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    LTAPNManager& manager() const;
    void keyboardWillShowHide(const platform::Notification& n);
    void applyInset(const TableInsets& inset);
    void showToast(const char* text);

    ScreenServices m_services;
    std::optional<std::string> m_apnUUID;
    std::weak_ptr<LTAPN> m_apn;
    std::vector<LTAPNField> m_fields;
    // One field per row, moved into whichever cell shows the row.
    std::vector<QPointer<ui::TextField>> m_textFields;
    std::vector<int> m_changeTargets;
    ui::TableView* m_tableView = nullptr;
    ui::Button* m_saveButton = nullptr;
    TableInsets m_contentInset;
    TableInsets m_originalTableViewContentInset;
    int m_insetAnimation = 0;
};

} // namespace kv::shell
