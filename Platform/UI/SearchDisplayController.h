// A search bar (a field with a cancel button) and the search display that goes with it:
// while the search is active its own results list covers the screen's list, below the
// bar. The screen feeds both lists (it tells them apart by the table it is asked about)
// and decides on each change of the text whether the results are reloaded.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextField.h"

#include <QPointer>

namespace ui {

class SearchBar;
class ViewController;

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar&) {}
    virtual void searchBarTextDidEndEditing(SearchBar&) {}
    virtual void searchBarTextDidChange(SearchBar&, const QString& /*text*/) {}
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
    virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

class SearchBar : public View {
public:
    static constexpr double kHeight = 44;

    explicit SearchBar(const QRectF& frame = {}, View* parent = nullptr);

    // Not owned; the search display sets itself and passes every event on.
    void setDelegate(SearchBarDelegate* d) { m_delegate = d; }
    SearchBarDelegate* delegate() const { return m_delegate; }
    QString text() const;
    // Sets the text without telling the delegate (typing tells it).
    void setText(const QString& t);
    QString placeholder() const;
    void setPlaceholder(const QString& p);
    bool showsCancelButton() const { return m_showsCancel; }
    void setShowsCancelButton(bool on);

    TextField* textField() const { return m_field; }
    Button* cancelButton() const { return m_cancel; }
    void becomeFirstResponder();
    void resignFirstResponder();
    bool isFirstResponder() const;
    // The search key of the keyboard.
    void pressSearch();

protected:
    void layoutSubviews() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextField* m_field;
    Button* m_cancel;
    SearchBarDelegate* m_delegate = nullptr;
    bool m_showsCancel = false;
    bool m_reporting = false;
};

class SearchDisplayController;

class SearchDisplayDelegate {
public:
    virtual ~SearchDisplayDelegate() = default;
    // Whether the results list reloads for the new text.
    virtual bool shouldReloadTableForSearchString(SearchDisplayController&, const QString&) { return true; }
    virtual void searchDisplayControllerWillBeginSearch(SearchDisplayController&) {}
    virtual void searchDisplayControllerDidEndSearch(SearchDisplayController&) {}
    // The search bar's own events, passed on.
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
};

class SearchDisplayController : private SearchBarDelegate {
public:
    // `contents` is the screen whose view holds the bar and the screen's list.
    SearchDisplayController(SearchBar* bar, ViewController* contents);
    ~SearchDisplayController() override;

    SearchBar* searchBar() const { return m_bar; }
    TableView* searchResultsTableView();
    void setSearchResultsDataSource(TableViewDataSource* ds);
    void setSearchResultsDelegate(TableViewDelegate* d);
    // Not owned.
    void setDelegate(SearchDisplayDelegate* d) { m_delegate = d; }

    bool isActive() const { return m_active; }
    // Active: the bar shows its cancel button and the results list covers the screen's
    // list; ending it empties the text, hides the list and lowers the keyboard.
    void setActive(bool active, bool animated = false);

private:
    bool searchBarShouldBeginEditing(SearchBar&) override;
    void searchBarTextDidChange(SearchBar&, const QString& text) override;
    void searchBarSearchButtonClicked(SearchBar&) override;
    void searchBarCancelButtonClicked(SearchBar&) override;
    void placeResults();

    QPointer<SearchBar> m_bar;
    ViewController* m_contents;
    QPointer<TableView> m_results;
    TableViewDataSource* m_dataSource = nullptr;
    TableViewDelegate* m_tableDelegate = nullptr;
    SearchDisplayDelegate* m_delegate = nullptr;
    bool m_active = false;
};

} // namespace ui
