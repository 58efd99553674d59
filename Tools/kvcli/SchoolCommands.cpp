// kvcli's session subcommands. Each signs in with the number and password `kvcli login`
// saved, runs its actions, prints "errorcode: 0" and then one line per record
// ("<kind> <JSON>", RecordLines.h), and signs out. A refusal prints "error: CODE" with
// its text (exit 1); bad arguments exit 2.
//
//   cameras [--login-file FILE]      the video platform's login, then "camera" lines;
//                                    FILE (mode 0600) gets it for kwyplay --login-file
//   lectures                         "lecture" lines
//   comments CAMERA_INDEX [COMMENT_INDEX]   a camera's live comments, newest first
//   babies                           "baby" lines
//   contacts KIND [BABY_INDEX]       "person" lines (asked afresh)
//   family BABY_INDEX | family add K=V... | family delete INDEX
//   profile K=V... | baby-profile BABY_INDEX K=V...   (photo=@FILE sends a JPEG file)
//   classes                          "class" lines, each followed by its "  teacher",
//                                    "  baby" and "  user" lines
//   class-babies CLASS_INDEX         "baby" lines
//   notices [--news] [--count N] [--to TIME]   "notice" lines, then "topics: N" (the
//                                    moments stored with the reply's)
//   notice send TEXT [--photo FILE]  the sent notice's "notice" line
//   cookbook BABY SCHOOL FROM TO     "cookbook" lines by day, kind, reply order
//   attendance BABY FROM TO          "attendance" lines
//   punch BABY in|out [PERSON]       PERSON: the user's own index by default
//   prizes BABY_INDEX [FROM] | prize-kinds | prize give BABY KIND [EXPIRY] | version
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/Image.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Crypto.h"
#include "Tools/kvcli/Cli.h"
#include "Tools/kvcli/RecordLines.h"

namespace kvcli {

const char* const kSchoolUsage =
    "       kvcli [...] cameras [--login-file FILE] | lectures | comments CAMERA_INDEX [COMMENT_INDEX]\n"
    "       kvcli [...] babies | contacts KIND [BABY_INDEX] | family BABY_INDEX\n"
    "       kvcli [...] family add K=V... | family delete INDEX\n"
    "       kvcli [...] profile K=V... | baby-profile BABY_INDEX K=V...   (photo=@FILE: a JPEG file)\n"
    "       kvcli [...] classes | class-babies CLASS_INDEX\n"
    "       kvcli [...] notices [--news] [--count N] [--to TIME] | notice send TEXT [--photo FILE]\n"
    "       kvcli [...] cookbook BABY SCHOOL FROM TO | attendance BABY FROM TO | punch BABY in|out [PERSON]\n"
    "       kvcli [...] prizes BABY_INDEX [FROM] | prize-kinds | prize give BABY KIND [EXPIRY] | version\n";

namespace {

using Args = std::vector<std::string>;

void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
}

template <typename Record>
void records(const std::string& kind, const std::vector<Record>& list) {
  for (const auto& r : list) line(recordLine(kind, fieldsOf(r)));
}

// K=V pairs in their order; "photo=@FILE" sends the Base64 of a JPEG file. None for a
// pair without "=", or a file that is not a readable JPEG (reported).
std::optional<kv::ProfileFields> profileFields(const Args& args, size_t from) {
  kv::ProfileFields fields;
  for (size_t i = from; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
    if (key == "photo" && value.rfind('@', 0) == 0) {
      const auto bytes = readFile(value.substr(1));
      if (!bytes || bytes->size() < 3 || bytes->compare(0, 3, "\xFF\xD8\xFF") != 0) {
        std::fprintf(stderr, "kvcli: %s is not a readable JPEG file\n", value.substr(1).c_str());
        return std::nullopt;
      }
      value = platform::base64Encode(*bytes);
    }
    fields.emplace_back(std::move(key), std::move(value));
  }
  return fields;
}

// The video platform's login for kwyplay, readable by the user only.
bool writeLoginFile(const std::string& path, const kv::SessionInfo& info, const std::string& password) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = "cas " + info.c7Address + ":" + info.c7Port + "\nepid " + info.c7Epid + "\nuser " +
                           info.userID + "\npassword " + password + "\n";
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t off = 0;
  while (ok && off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    ok = n > 0;
    if (ok) off += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

class Commands {
 public:
  explicit Commands(kv::MyCameraUser& user) : user_(user) {}

  // The subcommand's exit status, or none when `command` is none of these.
  std::optional<int> run(const std::string& command, const Args& a) {
    if (command == "cameras") return cameras(a);
    if (command == "lectures" && a.empty()) return lectures();
    if (command == "comments" && (a.size() == 1 || a.size() == 2)) return comments(a);
    if (command == "babies" && a.empty()) return babies();
    if (command == "contacts" && (a.size() == 1 || a.size() == 2)) return contacts(a);
    if (command == "family") return family(a);
    if (command == "profile" && !a.empty()) return profile(a, std::nullopt);
    if (command == "baby-profile" && a.size() >= 2) return profile(a, a[0]);
    if (command == "classes" && a.empty()) return classes();
    if (command == "class-babies" && a.size() == 1) return classBabies(a[0]);
    if (command == "notices") return notices(a);
    if (command == "notice" && a.size() >= 2 && a[0] == "send") return sendNotice(a);
    if (command == "cookbook" && a.size() == 4) return cookbook(a);
    if (command == "attendance" && a.size() == 3) return attendance(a);
    if (command == "punch" && (a.size() == 2 || a.size() == 3)) return punch(a);
    if (command == "prizes" && (a.size() == 1 || a.size() == 2)) return prizes(a);
    if (command == "prize-kinds" && a.empty()) return prizeKinds();
    if (command == "prize" && (a.size() == 3 || a.size() == 4) && a[0] == "give") return givePrize(a);
    if (command == "version" && a.empty()) return version();
    for (const char* known :
         {"lectures", "comments", "babies", "contacts", "profile", "baby-profile", "classes", "class-babies", "notice",
          "cookbook", "attendance", "punch", "prizes", "prize-kinds", "prize", "version"}) {
      if (command == known) return kUsage;
    }
    return std::nullopt;
  }

 private:
  // Signs in with the saved number and password, runs `body` signed in, signs out.
  // `body` returns the exit status; its output follows "errorcode: 0" unless it fails
  // before printing anything (it then prints the failure itself).
  int signedIn(const std::function<int()>& body) { return kvcli::signedIn(user_, body); }

  static int ok() {
    line("errorcode: 0");
    return 0;
  }

  int cameras(const Args& a) {
    std::optional<std::string> loginFile;
    if (a.size() == 2 && a[0] == "--login-file") {
      loginFile = a[1];
    } else if (!a.empty()) {
      return kUsage;
    }
    return signedIn([&] {
      const kv::SessionInfo before = user_.info();
      int64_t error = -1;
      std::vector<kv::model::Camera> list;
      switch (kv::Clientkind::kindClient()) {
        case kv::kClientKindHeadMaster:
          list = user_.getCamerasForHeadMaster(before.schoolIndex, error);
          break;
        case kv::kClientKindParent: {
          user_.getBabys(before.phoneNum, error);
          if (error != 0) return failure(error);
          const auto baby = kv::model::BabyInfoManager::sharedManager().getActiveBaby();
          list = user_.getCamerasForParent(baby ? baby->index.value_or("") : "", error);
          break;
        }
        default:
          list = user_.getCamerasForTeacher(before.schoolIndex, before.classIndex, error);
      }
      if (error != 0) return failure(error);
      const kv::SessionInfo info = user_.info();
      const std::string password = user_.password();
      if (loginFile && !writeLoginFile(*loginFile, info, password)) {
        return failure("cannot write " + *loginFile);
      }
      ok();
      line("c7Address: " + info.c7Address);
      line("c7Port: " + info.c7Port);
      line("c7Epid: " + info.c7Epid);
      line("userID: " + info.userID);
      line(std::string("password: ") + (password.empty() ? "" : "(set)"));
      line("schoolName: " + info.schoolName);
      line("className: " + info.className);
      records("camera", list);
      return 0;
    });
  }

  int lectures() {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.queryExpertForum(user_.phoneNum(), error);
      if (error != 0) return failure(error);
      ok();
      records("lecture", list);
      return 0;
    });
  }

  int comments(const Args& a) {
    return signedIn([&] {
      const auto list =
          user_.getLiveCameraDiscuss(a[0], a.size() == 2 ? std::optional<std::string>(a[1]) : std::nullopt);
      ok();
      records("comment", list);
      return 0;
    });
  }

  int babies() {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getBabys(user_.phoneNum(), error);
      if (error != 0) return failure(error);
      ok();
      if (list) records("baby", *list);
      return 0;
    });
  }

  int contacts(const Args& a) {
    char* end = nullptr;
    const long long kind = std::strtoll(a[0].c_str(), &end, 10);
    if (a[0].empty() || *end != '\0') return kUsage;
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getLinkMan(a.size() == 2 ? a[1] : "", true, error, kind);
      if (error != 0) return failure(error);
      ok();
      records("person", list);
      return 0;
    });
  }

  int family(const Args& a) {
    if (!a.empty() && a[0] == "add") {
      if (a.size() < 2) return kUsage;
      const auto fields = profileFields(a, 1);
      if (!fields) return kUsage;
      return signedIn([&] {
        const int64_t code = user_.addFamilyMember(*fields);
        return code == 0 ? ok() : failure(code);
      });
    }
    if (!a.empty() && a[0] == "delete") {
      if (a.size() != 2) return kUsage;
      return signedIn([&] {
        const int64_t code = user_.deleteFamilyMember(a[1]);
        return code == 0 ? ok() : failure(code);
      });
    }
    if (a.size() != 1) return kUsage;
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getFamilyMembers(true, a[0], error);
      if (error != 0) return failure(error);
      ok();
      if (list) {
        records("person", *list);
      } else {
        line("none");
      }
      return 0;
    });
  }

  int profile(const Args& a, const std::optional<std::string>& baby) {
    const auto fields = profileFields(a, baby ? 1 : 0);
    if (!fields) return kUsage;
    return signedIn([&] {
      const int64_t code = baby ? user_.modifyBabyInfo(*fields, *baby) : user_.modifyUserInfo(*fields);
      return code == 0 ? ok() : failure(code);
    });
  }

  int classes() {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getClassInSchoolRefresh(true, error);
      if (error != 0) return failure(error);
      ok();
      for (const auto& c : list) {
        line(recordLine("class", fieldsOf(c)));
        records("  teacher", c.teacherArray);
        records("  baby", c.babyArray);
        records("  user", c.userArray);
      }
      return 0;
    });
  }

  int classBabies(const std::string& classIndex) {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getClassMembers(true, classIndex, error);
      if (error != 0) return failure(error);
      ok();
      records("baby", list);
      return 0;
    });
  }

  int notices(const Args& a) {
    bool news = false;
    std::string count = "8", to;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == "--news") {
        news = true;
      } else if (a[i] == "--count" && i + 1 < a.size()) {
        count = a[++i];
      } else if (a[i] == "--to" && i + 1 < a.size()) {
        to = a[++i];
      } else {
        return kUsage;
      }
    }
    return signedIn([&] {
      int64_t error = -1;
      const auto result = user_.getNotify(user_.phoneNum(), "", to, count, "0", news ? "2" : "0", true, error);
      if (error != 0) return failure(error);
      ok();
      if (result && result->notify) records("notice", *result->notify);
      // The moments the reply carried, as the moments cache now lists them.
      line("topics: " + std::to_string(kv::model::TopicInfoManager::sharedManager().localTopics().size()));
      return 0;
    });
  }

  int sendNotice(const Args& a) {
    std::optional<kv::model::Image> photo;
    if (a.size() == 4 && a[2] == "--photo") {
      const auto bytes = readFile(a[3]);
      if (bytes) photo = kv::model::decodeImage(*bytes);
      if (!photo) {
        std::fprintf(stderr, "kvcli: %s is not a readable PNG or JPEG file\n", a[3].c_str());
        return kUsage;
      }
    } else if (a.size() != 2) {
      return kUsage;
    }
    return signedIn([&] {
      const int64_t code = user_.sendNotice(a[1], "", photo ? &*photo : nullptr);
      if (code != 0) return failure(code);
      ok();
      records("notice", user_.noticeArray());
      return 0;
    });
  }

  int cookbook(const Args& a) {
    return signedIn([&] {
      int64_t error = -1;
      const auto dishes = user_.getCookbookBabyIndex(a[0], a[1], a[2], a[3], true, error);
      if (error != 0) return failure(error);
      ok();
      if (dishes) {
        for (const auto& [day, kinds] : *dishes) {
          for (const auto& [kind, list] : kinds) records("cookbook", list);
        }
      }
      return 0;
    });
  }

  int attendance(const Args& a) {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = kv::DutyInfoManger(user_).getDutyArray(a[0], a[1], a[2], true, error);
      if (error != 0) return failure(error);
      ok();
      records("attendance", list);
      return 0;
    });
  }

  int punch(const Args& a) {
    if (a[1] != "in" && a[1] != "out") return kUsage;
    return signedIn([&] {
      const std::string person = a.size() == 3 ? a[2] : user_.info().index;
      const int64_t code = kv::DutyInfoManger(user_).addAttendance(a[0], a[1] == "in" ? "0" : "1", person);
      return code == 0 ? ok() : failure(code);
    });
  }

  int prizes(const Args& a) {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getBabyPrize(a[0], a.size() == 2 ? a[1] : "", true, error);
      if (error != 0) return failure(error);
      ok();
      records("prize", list);
      return 0;
    });
  }

  int prizeKinds() {
    return signedIn([&] {
      int64_t error = -1;
      const auto list = user_.getSupportPrize(error);
      if (error != 0) return failure(error);
      ok();
      records("prizekind", list);
      return 0;
    });
  }

  int givePrize(const Args& a) {
    return signedIn([&] {
      const int64_t code = user_.issueBabyPrize(a[1], a[2], a.size() == 4 ? a[3] : "1");
      return code == 0 ? ok() : failure(code);
    });
  }

  int version() {
    return signedIn([&] {
      const int64_t code = user_.getMcuVersion();
      return code == 0 ? ok() : failure(code);
    });
  }

  kv::MyCameraUser& user_;
};

}  // namespace

std::optional<int> runSchoolCommand(kv::MyCameraUser& user, const std::string& command, const Args& args) {
  return Commands(user).run(command, args);
}

}  // namespace kvcli
