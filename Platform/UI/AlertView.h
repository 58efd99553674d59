// Alerts: a title, a message and buttons over the window; the delegate hears which
// button was pressed (screens tell their alerts apart by tag).
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

namespace ui {

class AlertView;
class Label;

class AlertViewDelegate {
public:
    // The delegate is not owned by its alerts, and a screen may go before the user
    // answers: going, it unhooks itself from every alert that still names it.
    virtual ~AlertViewDelegate();
    virtual void alertViewClickedButtonAtIndex(AlertView&, int /*buttonIndex*/) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView&, int /*buttonIndex*/) {}
};

class AlertView : public View {
public:
    // Buttons are numbered from 0: the cancel button first when there is one, then the
    // others in order.
    AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
              const QString& cancelButtonTitle, const QStringList& otherButtonTitles = {});
    ~AlertView() override;

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    int cancelButtonIndex() const { return m_cancelIndex; }
    int numberOfButtons() const { return static_cast<int>(m_buttons.size()); }
    QString buttonTitleAtIndex(int index) const;
    AlertViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(AlertViewDelegate* d) { m_delegate = d; }

    // Shows it over the key window. Make alerts with new: once shown, an alert deletes
    // itself (deleteLater) after it is dismissed.
    void show();
    bool isShowing() const { return m_showing; }
    // As a finger on the button: the delegate hears the click, then the alert goes.
    void clickButton(int index);
    void dismissWithClickedButtonIndex(int index, bool animated);

    // Alerts shown and not yet dismissed, oldest first (a test hook and for screens that
    // look). Only the newest is on screen, over one dimmed backdrop; each one under it
    // comes back when the ones above it go.
    static std::vector<AlertView*> visibleAlerts();

protected:
    void layoutSubviews() override;

private:
    QString m_title;
    QString m_message;
    QStringList m_buttons;
    int m_cancelIndex = -1;
    QPointer<View> m_box;
    AlertViewDelegate* m_delegate;
    bool m_showing = false;
};

} // namespace ui
