// Action sheets: a column of buttons rising from the bottom of a view, an optional title
// above them; the delegate hears which button was pressed. Buttons are numbered from 0:
// the destructive button first when there is one, then the others in order, then the
// cancel button (last, set apart).
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

namespace ui {

class ActionSheet;

class ActionSheetDelegate {
public:
    // A delegate that goes unhooks itself from every sheet that still names it.
    virtual ~ActionSheetDelegate();
    virtual void actionSheetClickedButtonAtIndex(ActionSheet&, int /*buttonIndex*/) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet&, int /*buttonIndex*/) {}
};

class ActionSheet : public View {
public:
    ActionSheet(const QString& title, ActionSheetDelegate* delegate, const QString& cancelButtonTitle,
                const QString& destructiveButtonTitle, const QStringList& otherButtonTitles);
    ~ActionSheet() override;

    QString title() const { return m_title; }
    int numberOfButtons() const { return static_cast<int>(m_buttons.size()); }
    QString buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return m_cancelIndex; }
    int destructiveButtonIndex() const { return m_destructiveIndex; }
    ActionSheetDelegate* delegate() const { return m_delegate; }
    void setDelegate(ActionSheetDelegate* d) { m_delegate = d; }

    // Shows it over the window, at the bottom of `view`'s window. Make sheets with new:
    // once shown, a sheet deletes itself (deleteLater) after it is dismissed.
    void showInView(View* view);
    bool isVisibleSheet() const { return m_showing; }
    // As a finger on the button: the delegate hears the click, then the sheet goes. A tap
    // outside the buttons is the cancel button.
    void clickButton(int index);
    void dismissWithClickedButtonIndex(int index, bool animated);
    // The frame of a button in the sheet's coordinates (window coordinates).
    QRectF buttonFrame(int index) const;

    static std::vector<ActionSheet*> visibleSheets();

protected:
    void layoutSubviews() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString m_title;
    QStringList m_buttons;
    int m_cancelIndex = -1;
    int m_destructiveIndex = -1;
    ActionSheetDelegate* m_delegate;
    QPointer<View> m_panel;
    bool m_showing = false;
};

} // namespace ui
