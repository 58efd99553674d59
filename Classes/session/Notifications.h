// The names of the notifications the session and the screens post to each other through
// the notification center, all in one place. The texts are the names observers match,
// so they stay as they are. No object unless said; posted on the main thread unless said.
#pragma once

namespace kv {

// ---- the session ------------------------------------------------------------------

// Posted on the main queue when the web service answers that the session expired.
inline constexpr const char* kConnectSessionExpire = "kConnectSessionExpire";
// Posted on the main queue after a sign-in succeeded.
inline constexpr const char* kLoginSuccess = "LoginSuccess";
// Posted on the thread that starts a reconnect.
inline constexpr const char* kClientWillBeginReconnect = "kClientWillBeginReconnect";
// Posted on the main queue once a reconnect's sign-in returned; the object is its
// result as an int32_t.
inline constexpr const char* kClientDidCompleteReconnect = "kClientDidCompleteReconnect";
// Posted on the main queue with the new chat messages (std::vector<model::ChatMessage>).
inline constexpr const char* kQueryIssueMessagesSuccess = "QueryIssueMessagesSuccess";
// The moments are to be rebuilt from the store: a moment became pending, was published,
// or its deletion was accepted.
inline constexpr const char* kReloadNiceMoment = "kReloadNiceMoment";

// ---- the shell ----------------------------------------------------------------------

// Registration finished: the sign-in screen signs in with the new account.
inline constexpr const char* kNotificationConfigComplete = "ParameterConfigComplete";
// The sign-in screen signs in with the stored account.
inline constexpr const char* kNotificationAutoLogin = "kAudoLogin";
// The headphones were plugged in or out.
inline constexpr const char* kNotificationAudioRouteHeadPhones = "Audio_Route_HeadPhones";
// The baby switcher, with the newly active baby (model::BabyInfo) as object.
inline constexpr const char* kChangeActiveBaby = "ChangeActiveBaby";
// The More menu after the moments filter changed: the banner's moments are fetched again.
inline constexpr const char* kReDownloadNiceMoment = "kReDownloadNiceMoment";

// ---- chat and moments ---------------------------------------------------------------

// A message was filed in the conversation index; the conversation list reloads.
inline constexpr const char* kReloadUnreadMsg = "ReloadUnreadMsg";
// The composer after the service accepted a notice; the notices lists refresh.
inline constexpr const char* kSendNoticeRefresh = "SendNoticeRefresh";

// ---- the video and storage screens ---------------------------------------------------

// A snapshot was published whole in a camera's snapshot folder (posted on the main
// thread); the lists of the phone's snapshots read their folders again.
inline constexpr const char* kLocalSnapshotsChanged = "LocalSnapshotsChanged";

// ---- the school screens -------------------------------------------------------------

// The punch screen after a punch was recorded.
inline constexpr const char* kPunchSuccess = "kPunchSuccess";
// The person and baby editors after a save.
inline constexpr const char* kReloadPersonInfo = "ReloadPersonInfo";
// The member editor after an added member: the object is its NewMember.
inline constexpr const char* kAddNewMemberSuccess = "addNewMemberSuccess";
// The member editor after a deleted member: the object is the member (model::PersonInfo).
inline constexpr const char* kDeleteMemberSuccess = "deleteMemberSuccess";

// ---- the view kit -------------------------------------------------------------------

// An animated face advanced: the label whose key (std::string) is the object redraws.
inline constexpr const char* kMCGifEmojiLabelSetNeedDisplay = "MCGifEmojiLabelSetNeedDisplay";

}  // namespace kv
