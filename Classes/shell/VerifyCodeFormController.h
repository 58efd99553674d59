// What the registration screen and the password-recovery screen share: a list of three
// rows (phone number, verification code, password) with a text field each, a header that
// says which code to type, a submit button in the footer that is enabled while the code
// field holds text, and a list that moves clear of the keyboard.
//
// The screen owns the three fields and reads them itself: a row scrolled out of sight
// has no cell, and a reused cell takes over the field of its new row.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace platform {
class Timer;
}

#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TextField.h"

namespace kv {
class MyCameraUser;
}

namespace kv::shell {

class RowTextFields;

class VerifyCodeFormController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
public:
    enum Row { kPhoneRow = 0, kCodeRow = 1, kPasswordRow = 2 };
    static constexpr int kFieldTag = 1001;
    static constexpr const char* kInvalidPhone = "输入的手机号不合法。";

    explicit VerifyCodeFormController(ScreenServices services);
    ~VerifyCodeFormController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void cancelAction();
    // Asks for a verification code for the number in row 0.
    virtual void getCheck() = 0;
    virtual void nextStep() = 0;
    // The submit button follows the code field.
    void checkStatus();
    void keyboardWillShowHide(const platform::Notification& n);

    ui::TableView* aTableView() const { return m_tableView; }
    ui::TextField* field(Row row) const;
    ui::Label* vCodeLabel() const { return m_vCodeLabel; }
    ui::Button* nextStepButton() const { return m_nextStepButton; }
    QString phoneNum() const { return m_phoneNum; }
    QString password() const { return m_password; }
    bool isCheckingFields() const { return m_timer != nullptr; }
    // How many field checks ran.
    int fieldChecks() const { return m_fieldChecks; }
    // The list's content inset when the screen was about to be shown.
    ui::EdgeInsets originalTableViewContentInset() const { return m_originalInset; }

    int numberOfSections(ui::TableView&) override { return 1; }
    int numberOfRows(ui::TableView&, int) override { return 3; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForHeader(ui::TableView&, int section) override { return section == 0 ? 44 : 22; }
    double heightForFooter(ui::TableView&, int section) override { return section == 0 ? 80 : 44; }
    ui::View* viewForHeader(ui::TableView&, int section) override;
    ui::View* viewForFooter(ui::TableView&, int section) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override { table.deselectRow(ip, true); }

protected:
    kv::MyCameraUser& user() const;
    // The third row's label (rows 0 and 1: "本机号码", "验证码").
    virtual QString passwordRowLabel() const = 0;
    virtual QString submitTitle() const = 0;
    virtual void styleHeader(ui::Label& label) const = 0;
    virtual QString codeRequestTitle() const = 0;

    // Keeps the number typed in row 0 in phoneNum.
    void takePhoneNumber();
    // takePhoneNumber, then true when it has exactly 11 characters; otherwise the toast
    // about an invalid number.
    bool takeValidPhoneNumber();
    // The text of a row's field ("" when empty).
    QString fieldText(Row row) const;
    // Keeps the password typed in row 2 and answers the code typed in row 1.
    QString takeSubmission();
    // The header names the code's sequence number and the code field takes the focus.
    void showCodeSent();
    // The 0.5 s field check; starting it while it runs changes nothing.
    void startFieldCheck();
    void stopFieldCheck();
    // A new right bar button calling getCheck.
    void setRightButton(const QString& title, bool enabled);
    // Dismisses the presented container the screen is in.
    void closeScreen();

private:
    void moveFieldInto(ui::TableViewCell& cell, Row row);
    void applyInset(const ui::EdgeInsets& inset);

    ScreenServices m_services;
    QPointer<ui::TableView> m_tableView;
    std::unique_ptr<RowTextFields> m_fields;
    QPointer<ui::Label> m_vCodeLabel;
    QPointer<ui::View> m_footer;
    QPointer<ui::Button> m_nextStepButton;
    std::unique_ptr<platform::Timer> m_timer;
    QString m_phoneNum;
    QString m_password;
    ui::EdgeInsets m_originalInset;
    int m_insetAnimation = 0;
    int m_fieldChecks = 0;
    bool m_phoneFocusTaken = false;
    bool m_phoneFocusPending = false;
};

} // namespace kv::shell
