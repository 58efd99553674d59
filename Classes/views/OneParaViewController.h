// A one-field editor: the opener fills in the text, sets itself as pushController and
// pushes the editor or presents it in a new navigation controller; the edited text goes
// back through ChangedTextReceiver.
#pragma once

#include "Classes/views/EditorTableViewController.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/UI/TextField.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace kv {

class OneParaViewController : public EditorTableViewController, public GoBackHandler {
public:
    OneParaViewController();

    QString text() const { return m_text; }
    void setText(const QString& t) { m_text = t; }
    int keyboardType() const { return m_keyboardType; }
    void setKeyboardType(int type) { m_keyboardType = type; }
    // Held weakly: an opener that has gone gets nothing.
    void setPushController(const std::shared_ptr<ui::ViewController>& opener) { m_pushController = opener; }
    std::shared_ptr<ui::ViewController> pushController() const { return m_pushController.lock(); }
    bool pushIn() const { return m_pushIn; }

    ui::TextField* textField() const { return m_textField; }

    void save();
    void cancelByPresent();
    void yesByPresent();
    void goBack() override;
    bool textFieldShouldReturn(ui::TextField& field);

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    int numberOfRows(ui::TableView&, int) override { return 1; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    void report();
    void dismissPresented();

    QString m_text;
    int m_keyboardType = 0;
    std::weak_ptr<ui::ViewController> m_pushController;
    bool m_pushIn = false;
    QPointer<ui::TextField> m_textField;
};

} // namespace kv
