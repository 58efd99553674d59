#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Image.h"
#include "Classes/model/Text.h"

// The records the session client builds from web-service and comment-server replies.
// Each is a plain holder of fields in the order the screens know them; the functions
// that fill them from a reply live in ReplyReader.h.
namespace kv::model {

// One viewing window of a camera: "HH:mm:ss" texts.
struct ViewingWindow {
  Text begintime;
  Text endtime;
};

// A camera of the camera list, or an expert lecture (a stream with a broadcast
// window and its own video-platform login).
struct Camera {
  Text index;
  Text name;
  Text desc;
  Text puid;  // the device on the video platform
  // Viewing windows; an empty list means open all day.
  std::optional<std::vector<ViewingWindow>> enableTimes;
  Text idx;  // the video resource on that device
  Text host;
  Text port;
  Text epid;
  Text userID;
  Text pwd;
  Text playedTimes;
  Text likedTimes;
  Text startTime;
  Text endTime;
};

// A teacher, a parent, a family member or a class member.
struct PersonInfo {
  Text index;
  Text name;
  Text actorType;  // account kind as text: "4" teacher, "6" parent
  Text mobilephone;
  Text sex;
  Text relation;  // relation to the baby
  Text avatarUrl;
  ImageRef avatar;  // set by the screens once loaded
  bool regeistUser = false;  // the person has signed up
  std::optional<std::vector<std::string>> babyIndexs;
  std::vector<BabyInfo> babys;  // linked by the contact screens
  Text relationDesc;
  int64_t unReadMsgCount = 0;
  Text lastMessage;
  Text dateTime;
};

// One class of the school with its people, in reply order.
struct ClassListTeacherBaby {
  Text classIndex;
  Text className;
  std::vector<PersonInfo> teacherArray;
  std::vector<BabyInfo> babyArray;
  std::vector<PersonInfo> userArray;
};

// One chat message. The media fields are declared for message kinds that nothing
// fills yet.
struct ChatMessage {
  Text index;  // the server's message identifier
  Text type;
  Text content;
  Text attach;
  Text senderIndex;
  Text receiverIndex;
  Text status;
  Text groupIndex;  // "-1" between two people, otherwise the class group
  Text sendTime;    // seconds since 1970, no decimals
  Text senderName;
  Text receiverName;
  ImageRef photo;
  Text thumbnailUrl;
  Text originPhotoUrl;
  ImageRef videoConverPhoto;
  Text videoPath;
  Text videoUrl;
  Text voicePath;
  Text voiceUrl;
  Text voiceDuration;
  Text emotionPath;
  ImageRef avator;  // the sender's picture, set by the chat screen
  Text avatorUrl;
  std::optional<std::chrono::system_clock::time_point> timestamp;
  bool sended = false;
  int64_t messageMediaType = 0;
  int64_t bubbleMessageType = 0;  // which side the bubble is drawn on
};

// One comment on an expert lecture.
struct VideoComment {
  Text content;
  Text index;
  Text sendTime;
  Text senderName;
};

// One record of the message history.
struct HistoryMessage {
  Text index;
  Text content;
  Text sendtime;
};

// One comment on a camera's live picture.
struct LiveCameraDiscuss {
  Text index;  // decimal; older comments have smaller ones
  Text cameraIndex;
  Text content;
  Text name;
  Text photoUrl;
  Text replayIndex;  // the comment this one answers
  Text sendTime;     // "yyyy-MM-dd HH:mm:ss"
  Text userIndex;
  bool isSendOK = false;
};

// One dish of the school cookbook.
struct CookbookInfo {
  Text index;
  Text date;  // the day it is served
  Text type;  // the dish's kind
  Text name;
  Text photourl;
  Text ingredients;
  Text cookDesc;
  Text url;
};

// One school notice or news item.
struct NoticeInfo {
  Text msg;
  Text imgurl;
  Text content;
  Text title;
  Text detailUrl;  // the page with the whole notice
  Text type;
  Text notifytime;
  Text notifyID;
};

// One reward given to a baby.
struct Prize {
  Text babyIndex;
  std::optional<BabyInfo> baby;  // linked by the reward list screen
  Text prizetime;
  Text prizename;
  Text expiretime;
};

// One kind of reward a teacher can give.
struct PrizeCategory {
  Text index;  // sent back as "prizeindex"
  Text name;
  Text prizeDesc;
};

// A class a registering user may join.
struct ClassInfo {
  Text index;
  Text name;
};

// A school with its classes, as the school chooser lists it.
struct SchoolInfo {
  Text index;
  Text name;
  std::vector<ClassInfo> classArray;
};

}  // namespace kv::model
