/*
 * Edits one piece of text in a grouped table of a single row holding a text field. viewDidLoad
 * decides whether the editor was pushed, meaning it sits above another screen in its navigation
 * stack, or presented. A pushed editor gets a confirm button that returns to the opener, and it
 * reports whenever it disappears. A presented editor gets cancel and confirm buttons that dismiss
 * it, and only confirm reports. Reporting hands the field's text, or the stored text when there is
 * no field, to an opener that implements ChangedTextReceiver.
 */
#include "Classes/views/OneParaViewController.h"

#include "Classes/views/EditorReceivers.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"

#include <algorithm>
#include <cstdint>

namespace kv {

namespace {
const QString kOneParaCellIdentifier = QStringLiteral("CameraList");
constexpr int kReturnKeyDone = 9;
} // namespace

OneParaViewController::OneParaViewController() : EditorTableViewController(ui::TableView::Style::Grouped) {}

void OneParaViewController::viewDidLoad()
{
    EditorTableViewController::viewDidLoad();
    if (auto* nav = navigationController()) {
        const auto& stack = nav->viewControllers();
        auto it = std::find_if(stack.begin(), stack.end(), [this](const auto& vc) { return vc.get() == this; });
        // The position as a signed 32-bit number, as the check has always read it.
        const auto position = static_cast<std::int32_t>(it - stack.begin());
        // The editor counts as pushed only when it is in its own stack at index 1 or more. At the
        // root, or absent from the stack, it counts as presented.
        m_pushIn = it != stack.end() && position >= 1;
    }
    if (m_pushIn) {
        navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("确定"), ui::BarButtonItem::Style::Plain, [this] { goBack(); });
    } else {
        navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("取消"), ui::BarButtonItem::Style::Plain, [this] { cancelByPresent(); });
        navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("确定"), ui::BarButtonItem::Style::Plain, [this] { yesByPresent(); });
    }
    if (auto* nav = navigationController())
        nav->updateBar();
}

ui::TableViewCell* OneParaViewController::cellForRow(ui::TableView& table, const ui::IndexPath&)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kOneParaCellIdentifier);
    // The field is made only with a new cell, taking the stored text and keyboard type, and it
    // takes focus at once. A reused cell keeps the field it already has.
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kOneParaCellIdentifier);
        cell->setFrame(QRectF(0, 0, table.frame().width(), table.rowHeight()));
        const QSizeF size = cell->frame().size();
        m_textField = new ui::TextField(QRectF(5, 10, size.width() - 5, size.height() - 10), cell->contentView());
        m_textField->setClearButtonMode(ui::ViewMode::WhileEditing);
        m_textField->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        m_textField->setText(m_text);
        m_textField->setKeyboardType(m_keyboardType);
        m_textField->setReturnKeyType(kReturnKeyDone);
        m_textField->shouldReturn = [this](ui::TextField& f) { return textFieldShouldReturn(f); };
        m_textField->becomeFirstResponder();
    }
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    return cell;
}

void OneParaViewController::report()
{
    // An opener that is gone, or that is not a ChangedTextReceiver, gets nothing. A destroyed
    // field leaves the QPointer null, so the stored text is sent instead.
    auto opener = m_pushController.lock();
    if (auto* receiver = dynamic_cast<ChangedTextReceiver*>(opener.get()))
        receiver->setChangedText(m_textField ? m_textField->text() : m_text);
}

void OneParaViewController::dismissPresented()
{
    auto opener = m_pushController.lock();
    // The opener's navigation controller is tried first, then the editor's own, then the editor
    // itself.
    if (opener && opener->navigationController())
        opener->navigationController()->dismissViewController(true);
    else if (auto* nav = navigationController())
        nav->dismissViewController(true);
    else
        dismissViewController(true);
}

void OneParaViewController::save()
{
    report();
    dismissPresented();
}

void OneParaViewController::cancelByPresent()
{
    dismissPresented();
}

void OneParaViewController::yesByPresent()
{
    save();
}

void OneParaViewController::goBack()
{
    auto* nav = navigationController();
    if (!nav)
        return;
    auto opener = m_pushController.lock();
    // Back to the opener, past any screen between; with the opener gone, one screen.
    if (!opener || nav->popToViewController(opener.get(), true).empty())
        nav->popViewController(true);
}

bool OneParaViewController::textFieldShouldReturn(ui::TextField&)
{
    // A pushed editor reports and goes back, so its receiver may be told again as it disappears. A
    // presented one saves, which reports and dismisses.
    if (m_pushIn) {
        report();
        goBack();
    } else {
        save();
    }
    return true;
}

void OneParaViewController::viewWillDisappear(bool)
{
    // Reporting here hands the text back for a pushed editor however it is left, the back button
    // included; a presented editor reports only through confirm.
    if (m_pushIn)
        report();
}

} // namespace kv
