// What the moments feed and the moment detail share: writing a comment, a like and a
// deletion into the object store (each one a unit on the store's queue, which the tap
// never waits for; the screen is told on the main queue once it is stored) with its web
// request queued in the session client, the refused like's overlay, the delete
// confirmation, and the comment bar that rides the keyboard.
#pragma once

#include "Classes/model/TopicInfo.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/social/NotSent.h"
#include "Classes/views/CSMessageInputView.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/TableView.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kv::social {

// The topic's index as decimal text ("%d").
std::string topicIndexText(const model::TopicInfo& topic);
// Whether the signed-in user sent the topic (its sender's index against the user's,
// both as integers).
bool isOwnTopic(const ScreenServices& env, const model::TopicInfo& topic);

// Queues the comment (receiver: the answered comment's sender, "0" for none) and stores
// it under the topic: index -1, sent now, by the user (a person record made when
// missing). Faces stay as emoji tags. `stored` hears on the main queue whether it was
// stored (at once: not, for a topic that is not stored, or for a comment the session did
// not take in, which kNotSentText says). False when the session did not take it in.
bool sendAndStoreComment(const ScreenServices& env, const model::TopicInfo& topic, const QString& text,
                         const std::optional<model::Comment>& answered, std::function<void(bool)> stored = {});
// Sends the like; 0: the user's name is appended to the likers and the topic is marked as
// liked by the user (selfSupport), both in the store, and `stored` is called on the main
// queue once they are. A refusal shows "您已经赞过了" over `host` for 2 seconds and stores
// nothing; a like the session did not take in (-1: no account to send it for) shows
// kNotSentText instead. Returns the result.
int64_t sendAndStoreSupport(const ScreenServices& env, const model::TopicInfo& topic, ui::View* host,
                            std::function<void()> stored = {});
// The index the topic has on the service: its own, or for a pending moment the index it
// was published under meanwhile (its row gave way to the stored one); 0 or less while it
// has none.
int32_t publishedIndexOf(const ScreenServices& env, const model::TopicInfo& topic);
// Queues the deletion and deletes every stored topic with this index; a pending moment
// (no index on the server yet) has its publication withdrawn instead and nothing is sent.
// A pending moment published since is deleted as the stored one it became. `deleted` is
// called once the store no longer holds it (on the main queue; at once when it never did).
// A deletion the session did not take in (no account to send it for) deletes nothing,
// says kNotSentText and returns false: the moment stays, on the phone as on the service.
bool deleteAndSendTopic(const ScreenServices& env, const model::TopicInfo& topic, std::function<void()> deleted = {});
// The same moment: the same record, or stored ones with the same index.
bool sameTopic(const model::TopicInfo& a, const model::TopicInfo& b);
// The topic as it is stored now: a record read from the main context keeps the values
// it was read with. The topic itself when it is not stored (a pending one).
model::TopicInfo storedTopic(const ScreenServices& env, const model::TopicInfo& topic);
// The confirmation "确定要删除该条精彩瞬间吗？" (button 1 "确定").
void showDeleteAlert(ui::AlertViewDelegate* delegate);

// The comment bar of a moment screen: 46 points high just below the visible area, moved
// onto the keyboard while it is up; then the list takes no touches and a tap on the
// screen only hides the keyboard (the recogniser lives only while the keyboard is up).
class MomentCommentBar {
public:
    static constexpr double kHeight = 46;

    MomentCommentBar() = default;
    ~MomentCommentBar();
    void install(ui::View* screenView, ui::TableView* list, CSMessageInputViewDelegate* delegate,
                 const QString& placeholder);
    // Keyboard observation while the screen shows.
    void startObserving();
    void stopObserving();
    void focus();
    void hideKeyboard();
    void clearText();
    // An empty comment: the keyboard goes down and the toast "请输入内容" shows (true).
    bool refuseEmpty(const QString& text);
    bool keyboardVisible() const { return m_keyboardVisible; }
    CSMessageInputView* inputView() const { return m_input; }
    ui::GestureRecognizer* tapRecognizer() const { return m_tap; }
    ui::GestureRecognizer* panRecognizer() const { return m_pan; }
    void keyboardWillShowHide(const ui::KeyboardInfo& info, bool visible);

private:
    QPointer<ui::View> m_view;
    QPointer<ui::TableView> m_list;
    QPointer<CSMessageInputView> m_input;
    ui::GestureRecognizer* m_tap = nullptr;
    ui::GestureRecognizer* m_pan = nullptr;
    bool m_keyboardVisible = false;
};

} // namespace kv::social
