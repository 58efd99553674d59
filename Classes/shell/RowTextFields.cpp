/*
 * Keeps count text fields, made once and parked in a hidden store view under owner, so their text
 * outlives the table cells that show them. place moves a row's field into a cell, first sending
 * back to the store any other of these fields the cell holds.
 */
#include "Classes/shell/RowTextFields.h"

#include "Platform/UI/TextField.h"

#include <algorithm>

namespace kv::shell {

RowTextFields::RowTextFields(ui::View* owner, int count, int tag)
{
    m_store = new ui::View(QRectF(), owner);
    m_store->setHiddenView(true);
    for (int row = 0; row < count; ++row) {
        auto* f = new ui::TextField(QRectF(0, 0, 200, 34), m_store);
        f->setClearButtonMode(ui::ViewMode::WhileEditing);
        f->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
        f->setTag(tag);
        m_fields.push_back(f);
    }
}

ui::TextField* RowTextFields::field(int row) const
{
    // An out-of-range row gives null, and text then gives an empty string.
    return row >= 0 && row < count() ? m_fields[row].data() : nullptr;
}

QString RowTextFields::text(int row) const
{
    ui::TextField* f = field(row);
    return f ? f->text() : QString();
}

bool RowTextFields::place(ui::TableViewCell& cell, int row, double x, double top, double heightInset)
{
    ui::View* content = cell.contentView();
    ui::TextField* mine = field(row);
    for (ui::View* v : content->subviews()) {
        auto* f = dynamic_cast<ui::TextField*>(v);
        // Only this set's own fields are moved back; other text fields in the cell stay, and
        // nothing moves once the store view is gone.
        if (!f || f == mine || std::find(m_fields.begin(), m_fields.end(), f) == m_fields.end() || !m_store) continue;
        f->resignFirstResponder();
        f->removeFromSuperview();
        m_store->addSubview(f);
    }
    // Returns false when the row has no field, or when its field is already in this cell, so
    // repeated layouts leave it in place.
    if (!mine || mine->superview() == content) return false;
    const QRectF b = cell.bounds();
    mine->removeFromSuperview();
    content->addSubview(mine);
    mine->setFrame(QRectF(x, top, b.width() - x, b.height() - heightInset));
    mine->show();
    return true;
}

} // namespace kv::shell
