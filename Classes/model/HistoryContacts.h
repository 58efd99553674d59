// The conversation index: for every conversation the phone has seen, its last message,
// that message's time, a display name, the partner's avatar address (private
// conversations) and the count of unread messages. Two property-list files in the
// documents folder hold it, one for private and one for class-group conversations; every
// call reads the file afresh and an update rewrites it whole (a reader always finds a
// whole file). The rewriting is done on the queue "conversationIndex", never on the
// caller's thread; until it is done, what the file is to hold answers every call in its
// place. Writers call from the main thread, the chat poll from its own (filePolled); a
// query may run on any thread.
#pragma once

#include "Classes/model/Records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::model {

// The two files, in the documents folder, without extension.
inline constexpr const char* kHistoryContactsFile = "HistoryContacts";  // private, keyed by the partner's index
inline constexpr const char* kGroupHistoryMsgFile = "GroupHistoryMsg";  // class groups, keyed by the group index

// Keys of an entry; the names of the constants are the stored keys.
inline constexpr const char* kUnReadCount = "kUnReadCount";  // integer
inline constexpr const char* kNewsMsg = "kNewsMsg";          // the last message's text
inline constexpr const char* kMsgTime = "kMsgTime";          // its time as the writer passed it
inline constexpr const char* kHistoryName = "kHistoryName";  // partner, or the group's last sender
inline constexpr const char* kAvatarUrl = "kAvatarUrl";      // private entries only

class HistoryContacts {
 public:
  // Records the last message of the private conversation with `person` (its index is
  // the key; its name and avatar address are kept). The unread count stays with `read`,
  // else it grows by one. A person without an index files nothing.
  static void updateHistoryContact(const model::Text& message, const std::string& dateTime,
                                   const model::PersonInfo& person, bool read);
  // The same for the class group `groupIndex`; `name` is the last message's sender.
  static void updateGroupMsg(const model::Text& message, const std::string& dateTime, const model::Text& name,
                             const std::string& groupIndex, bool read);
  // One message of a chat poll to file: a class group's (groupIndex set; `person.name`
  // is the sender) or a private conversation's (keyed by `person.index`).
  struct Filing {
    model::Text message;
    std::string dateTime;
    model::PersonInfo person;
    std::optional<std::string> groupIndex;
    bool read = false;
  };
  // Files the messages in order, each as updateGroupMsg or updateHistoryContact would,
  // reading and writing each file once for the whole batch.
  static void fileMessages(const std::vector<Filing>& filings);
  // The messages a chat poll of `account` (its number), signed in as `userIndex`, has
  // just stored, filed as they are stored rather than when the main thread hears of
  // them, so the application's end cannot come between: each of this user's (sender or
  // receiver) into its conversation, a class group's (group index of 0 or more) under
  // its group and any other under its sender, read when that conversation is on view
  // (setConversationOnView), in order. Done on the queue "conversationIndex" (never
  // from the main thread); returns once every call answers with them. Nothing is filed
  // once the index belongs to another account (removeHistoryFiles).
  static void filePolled(const std::vector<model::ChatMessage>& messages, const std::string& userIndex,
                         const std::string& account);
  // The chat screen `screen` is on view: the polled messages of its conversation are
  // filed read, those of its partner (`partner`), or with none (a class group's chat)
  // those of every class group. Cleared by that screen only.
  static void setConversationOnView(const void* screen, const std::optional<std::string>& partner);
  static void clearConversationOnView(const void* screen);
  // The conversation of `person`'s index (for a group: the group index) has nothing
  // unread any more. The file is rewritten also when no entry matches; a missing or
  // unreadable file is left as it is.
  static void setMsgReadAboutPerson(const model::PersonInfo& person, bool group);
  // One record per entry of the chosen file, in no defined order; none when the file
  // is missing or unreadable.
  static std::vector<model::PersonInfo> QueryHistoryContacts(bool group);
  // True when any conversation of either file has an unread count above 0 (a flag,
  // whatever the name says).
  static bool getUnReadMsgCunt();

  // Deletes both files, after the writes handed to the queue before (it waits for them:
  // not from the main thread): another account signed in on this phone. From then on
  // the index is `account`'s (none: anyone's), and a poll of another account files
  // nothing into it. False when a file could not be deleted.
  static bool removeHistoryFiles(const std::optional<std::string>& account = std::nullopt);
  // Returns once the files hold every update made so far (tests, tools).
  static void waitForWrites();

  static std::filesystem::path filePath(bool group);
};

}  // namespace kv::model
