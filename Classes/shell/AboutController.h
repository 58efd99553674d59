// The about page: the product, its version and what it does, with the company's line.
#pragma once

#include "Classes/views/ViewAdditions.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include "Platform/UI/Label.h"
#include "Platform/UI/TextView.h"

namespace kv::shell {

// As a kv::GoBackHandler, the class supplies goBack() as its override of that handler's back
// action.
class AboutController : public ui::ViewController, public kv::GoBackHandler {
public:
    // A UTF-8 literal; viewDidLoad() converts it with QString::fromUtf8 before setting the title.
    static constexpr const char* kTitle = "关于我们";

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void goBack() override;
    // Called by the confirm bar button; it only forwards to goBack().
    void cloaseByPresent();

    // These return the views built in viewDidLoad(); they are null before it runs and after a view
    // is destroyed, because the QPointer fields clear themselves.
    ui::View* aboutView() const { return m_aboutView; }
    ui::TextView* textView1() const { return m_textView1; }
    ui::TextView* textView2() const { return m_textView2; }
    ui::TextView* textView3() const { return m_textView3; }
    ui::Label* companyLabel() const { return m_companyLabel; }
    ui::Label* descriptionLabel() const { return m_descriptionLabel; }

private:
    QPointer<ui::View> m_aboutView;
    QPointer<ui::TextView> m_textView1;
    QPointer<ui::TextView> m_textView2;
    QPointer<ui::TextView> m_textView3;
    QPointer<ui::Label> m_companyLabel;
    QPointer<ui::Label> m_descriptionLabel;
};

} // namespace kv::shell
