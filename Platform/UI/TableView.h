// Lists of sections and rows fed by a data source and a delegate, with cell reuse by
// identifier, header and footer views, selection and editing with reorder.
#pragma once

#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ScrollView.h"

#include <compare>
#include <map>
#include <optional>
#include <vector>

namespace ui {

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

class TableView;

class TableViewCell : public View {
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class Accessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
    enum class SelectionStyle { None, Blue, Gray, Default };

    explicit TableViewCell(Style style = Style::Default, const QString& reuseIdentifier = {});

    Style style() const { return m_style; }
    const QString& reuseIdentifier() const { return m_reuseId; }
    View* contentView() const { return m_content; }
    Label* textLabel();
    Label* detailTextLabel();
    ImageView* imageView();

    Accessory accessoryType() const { return m_accessory; }
    void setAccessoryType(Accessory a);
    View* accessoryView() const { return m_accessoryView; }
    void setAccessoryView(View* v); // the cell takes ownership
    SelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(SelectionStyle s) { m_selectionStyle = s; }

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    bool isEditing() const { return m_editing; }
    virtual void setEditing(bool editing, bool animated = false);
    bool showsReorderControl() const { return m_reorder; }
    void setShowsReorderControl(bool on);

    // Called when the table hands the cell out again from its reuse pool.
    virtual void prepareForReuse() {}

    void setTable(TableView* t) { m_table = t; }
    TableView* table() const { return m_table; }
    void setShowsSeparator(bool on) { m_separator = on; update(); }
    // The line under the row: its colour and how far it stays from the left and right
    // edges (the table sets both on the cells it places).
    void setSeparator(const QColor& color, const EdgeInsets& inset);
    QColor separatorColor() const { return m_separatorColor; }
    EdgeInsets separatorInset() const { return m_separatorInset; }

protected:
    void layoutSubviews() override;
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    double accessoryWidth() const;

    Style m_style;
    QString m_reuseId;
    View* m_content;
    Label* m_text = nullptr;
    Label* m_detail = nullptr;
    ImageView* m_image = nullptr;
    Accessory m_accessory = Accessory::None;
    View* m_accessoryView = nullptr;
    SelectionStyle m_selectionStyle = SelectionStyle::Default;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_editing = false;
    bool m_reorder = false;
    bool m_separator = true;
    QColor m_separatorColor{0xC7, 0xC7, 0xCC};
    EdgeInsets m_separatorInset{0, 15, 0, 0};
    TableView* m_table = nullptr;
};

enum class EditingStyle { None, Delete, Insert };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView&) { return 1; }
    virtual int numberOfRows(TableView&, int section) = 0;
    // A new cell, or one from dequeueReusableCell; the table owns it.
    virtual TableViewCell* cellForRow(TableView&, const IndexPath&) = 0;
    virtual QString titleForHeader(TableView&, int /*section*/) { return {}; }
    virtual QString titleForFooter(TableView&, int /*section*/) { return {}; }
    virtual bool canEditRow(TableView&, const IndexPath&) { return true; }
    virtual bool canMoveRow(TableView&, const IndexPath&) { return false; }
    virtual void moveRow(TableView&, const IndexPath& /*from*/, const IndexPath& /*to*/) {}
    virtual void commitEditingStyle(TableView&, EditingStyle, const IndexPath&) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // Negative answers mean "the table's default".
    virtual double heightForRow(TableView&, const IndexPath&) { return -1; }
    // A positive estimate lets the table ask heightForRow only when the row comes on
    // screen (a long list opens without measuring every row). When the measured height
    // differs, the rows below move; a row measured above the top edge moves the offset
    // with it, so what is on screen stays where it is.
    virtual double estimatedHeightForRow(TableView&, const IndexPath&) { return -1; }
    virtual double heightForHeader(TableView&, int /*section*/) { return -1; }
    virtual double heightForFooter(TableView&, int /*section*/) { return -1; }
    // A section view, or nullptr. The table owns what it is given: a view given again
    // on the next layout (a screen's kept view) stays, any other goes at that layout.
    virtual View* viewForHeader(TableView&, int /*section*/) { return nullptr; }
    virtual View* viewForFooter(TableView&, int /*section*/) { return nullptr; }
    virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
    virtual std::optional<IndexPath> willSelectRow(TableView&, const IndexPath& ip) { return ip; }
    virtual void didSelectRow(TableView&, const IndexPath&) {}
    virtual void didDeselectRow(TableView&, const IndexPath&) {}
    virtual EditingStyle editingStyleForRow(TableView&, const IndexPath&) { return EditingStyle::Delete; }
    virtual void accessoryButtonTapped(TableView&, const IndexPath&) {}
};

class TableView : public ScrollView {
public:
    enum class Style { Plain, Grouped };
    enum class SeparatorStyle { None, SingleLine };
    enum class ScrollPosition { None, Top, Middle, Bottom };

    explicit TableView(const QRectF& frame = {}, Style style = Style::Plain, View* parent = nullptr);
    ~TableView() override;

    Style style() const { return m_style; }
    void setDataSource(TableViewDataSource* ds) { m_dataSource = ds; }
    void setTableDelegate(TableViewDelegate* d);
    TableViewDelegate* tableDelegate() const { return m_delegate; }

    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double h) { m_rowHeight = h > 0 ? h : 44; }
    void setSeparatorStyle(SeparatorStyle s) { m_separatorStyle = s; }
    SeparatorStyle separatorStyle() const { return m_separatorStyle; }
    // The rows' separator lines: the platform's grey from x = 15 unless a screen sets its
    // own colour or insets (left and right count; top and bottom are ignored).
    void setSeparatorColor(const QColor& c);
    QColor separatorColor() const { return m_separatorColor; }
    void setSeparatorInset(const EdgeInsets& inset);
    EdgeInsets separatorInset() const { return m_separatorInset; }
    static QColor defaultSeparatorColor() { return QColor(0xC7, 0xC7, 0xCC); }
    static EdgeInsets defaultSeparatorInset() { return EdgeInsets{0, 15, 0, 0}; }
    void setAllowsSelection(bool on) { m_allowsSelection = on; }
    void setAllowsSelectionDuringEditing(bool on) { m_allowsSelectionEditing = on; }
    // Views above the first and below the last section (the table owns them).
    void setTableHeaderView(View* v);
    void setTableFooterView(View* v);
    View* tableHeaderView() const { return m_tableHeader; }
    View* tableFooterView() const { return m_tableFooter; }

    void reloadData();
    // Row changes re-read the data source (no row animation on this platform). Rows added
    // at the end of their sections are laid out alone: the rows before them, their cells
    // on screen and the offset stay as they are; any other insertion reloads everything.
    void insertRows(const std::vector<IndexPath>& rows);
    void deleteRows(const std::vector<IndexPath>&) { reloadData(); }
    // Asks the data source again for these rows' cells and heights only; the other cells
    // on screen stay as they are, only moved when a height above them changed.
    void reloadRows(const std::vector<IndexPath>& rows);
    void reloadSections() { reloadData(); }

    // A pooled cell with that identifier (after its prepareForReuse), or nullptr.
    TableViewCell* dequeueReusableCell(const QString& identifier);

    int numberOfSections() const { return static_cast<int>(m_layout.size()); }
    int numberOfRows(int section) const;
    QRectF rectForRow(const IndexPath& ip) const;
    QRectF rectForHeader(int section) const;
    QRectF rectForFooter(int section) const;
    View* headerView(int section) const;
    View* footerView(int section) const;

    // The cell on screen for a row, or nullptr when the row is not visible.
    TableViewCell* cellForRow(const IndexPath& ip) const;
    std::vector<TableViewCell*> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    void scrollToRow(const IndexPath& ip, ScrollPosition pos, bool animated);

    // Selection as a finger tap makes it (delegate calls), and programmatic forms.
    void tapRow(const IndexPath& ip);
    void selectRow(const IndexPath& ip, bool animated, ScrollPosition pos);
    void deselectRow(const IndexPath& ip, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const { return m_selection; }

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing, bool animated = false);
    // Drags a row's reorder control from one place to another (in editing mode, for a
    // movable row); false when refused.
    bool moveRow(const IndexPath& from, const IndexPath& to);
    // Confirms the row's editing style (the delete button).
    void commitEditing(const IndexPath& ip);

    // Number of cells the table has made or taken back (visible plus pooled).
    int cellCount() const;

protected:
    void didChangeOffset() override { updateVisibleCells(); }
    void resizeEvent(QResizeEvent* e) override;

private:
    struct SectionLayout {
        double headerY = 0, headerH = 0;
        std::vector<std::pair<double, double>> rows; // y, height
        std::vector<bool> measured;                  // false: the height is an estimate
        double footerY = 0, footerH = 0;
        View* header = nullptr;
        View* footer = nullptr;
    };

    void computeLayout();
    // The row's height, its estimate when `lazy` and the delegate gives one; `measured`
    // tells which.
    double layoutHeight(const IndexPath& ip, bool lazy, bool& measured);
    double measuredHeight(const IndexPath& ip);
    // Gives the row its measured height, moving what lies below it.
    void setRowHeight(const IndexPath& ip, double h);
    // Measures the rows with estimated heights that reach into [top, bottom), keeping
    // the content on screen in place.
    void measureRows();
    void shiftBelow(const IndexPath& ip, double delta);
    void updateVisibleCells();
    void updateVisibleCellsPass(bool last);
    void enqueue(TableViewCell* cell);
    void clearSectionViews(const std::vector<View*>& previous);
    void placeCell(TableViewCell* cell, const IndexPath& ip);
    bool valid(const IndexPath& ip) const;

    Style m_style;
    TableViewDataSource* m_dataSource = nullptr;
    TableViewDelegate* m_delegate = nullptr;
    double m_rowHeight = 44;
    SeparatorStyle m_separatorStyle = SeparatorStyle::SingleLine;
    QColor m_separatorColor = defaultSeparatorColor();
    EdgeInsets m_separatorInset = defaultSeparatorInset();
    bool m_allowsSelection = true;
    bool m_allowsSelectionEditing = false;
    bool m_editing = false;
    bool m_updating = false;
    bool m_updateAgain = false; // asked for while a pass ran: another pass follows
    View* m_tableHeader = nullptr;
    View* m_tableFooter = nullptr;
    std::vector<SectionLayout> m_layout;
    std::map<IndexPath, TableViewCell*> m_visible;
    std::multimap<QString, TableViewCell*> m_pool;
    std::optional<IndexPath> m_selection;
};

} // namespace ui
