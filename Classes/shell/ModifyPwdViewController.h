// Changing the signed-in user's password: the old one (checked against the one used to
// sign in), the new one and its confirmation. The More menu presents it in its own
// navigation container.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <memory>

#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TextField.h"

namespace kv {
class MyCameraUser;
}

namespace kv::shell {

class RowTextFields;

class ModifyPwdViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
public:
    static constexpr int kFieldTag = 1000;
    // How long the overlay shows the answer before it goes.
    static constexpr double kAnswerSeconds = 2.0;

    ModifyPwdViewController();
    explicit ModifyPwdViewController(ScreenServices services);
    ~ModifyPwdViewController() override;

    void viewDidLoad() override;

    void cancelByPresent();
    void savePassword();

    ui::TableView* aTableView() const { return m_tableView; }
    ui::TextField* field(int row) const;
    // The overlay of the change under way (null when none runs).
    ui::ProgressHUD* hud() const { return m_hud; }

    int numberOfSections(ui::TableView&) override { return 1; }
    int numberOfRows(ui::TableView&, int) override { return 3; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    kv::MyCameraUser& user() const;
    void changeAnswered(int64_t code);

    ScreenServices m_services;
    QPointer<ui::TableView> m_tableView;
    std::unique_ptr<RowTextFields> m_fields;
    QPointer<ui::ProgressHUD> m_hud;
    // Ends the overlay's pause early when the screen goes.
    struct Pause;
    std::shared_ptr<Pause> m_pause;
    bool m_focusGiven = false;
};

} // namespace kv::shell
