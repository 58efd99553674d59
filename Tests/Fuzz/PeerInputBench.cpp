// peer_input_bench --bench [--sizes SMALL,LARGE] [READER...]
//
// Each reader of a peer's bytes fed its worst case of 1 MB and of 4 MB, each in a process
// of its own: the time it takes and the process's peak resident memory while it reads.
// One line per reader:
//
//   READER: 1MB <ms> ms, 4MB <ms> ms, peak <MB> MB
//
// A linear reader takes about 4 times as long for the larger input; one that grows with
// the square of its input about 16 times. The platform's replies come from the stand-in
// access server on 127.0.0.1, its notifications are read by the SDK's own notification
// thread; the other readers are called directly, the layouts of a peer's text on the
// screens' own objects offscreen (their deferred work run on the main queue). --sizes gives other input sizes in bytes
// (e.g. 27000,55000), for readers too slow to feed a whole megabyte; names choose readers.
// Build it without sanitizers (a Release build of its own) for figures that mean
// anything.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPBase/MC/Src/MC.h"
#include "Classes/Web/RedirectService.h"
#include "Classes/Web/SoapCommon.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/school/ClassMembersViewController.h"
#include "Classes/social/ChatBubbleView.h"
#include "Classes/social/ContactsViewController.h"
#include "Classes/video/CameraDiscussTableViewCell.h"
#include "Classes/views/CoreLabel.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/MCGifEmojiLabel.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/Label.h"
#include "Standin/AccessServer/AccessServer.h"

using namespace omtx2_sdk;

namespace {

using Clock = std::chrono::steady_clock;

// ---- measuring --------------------------------------------------------------------------

// The process's peak resident memory since the last reset, in MB.
double peakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// Gives back what earlier readers freed and starts the peak afresh from here.
void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A run reads its input once and says how long the reading took, in ms.
using Run = std::function<double()>;

Run timed(std::function<void()> read)
{
    return [read = std::move(read)] {
        const auto start = Clock::now();
        read();
        return millisSince(start);
    };
}

// One input's time: the fastest of 5 runs on the same input (a single run when it takes
// more than 10 s), and of as many as fit in a second for a reader of a few ms, so both
// sizes are timed alike, past the first run's page faults and the other work of a busy
// machine, which weighs most on the shortest runs.
double timeRuns(const Run& run)
{
    std::vector<double> times{run()};
    double spent = times.front();
    while ((times.size() < 5 && times.front() < 10000) || (times.size() < 50 && spent < 1000)) {
        times.push_back(run());
        spent += times.back();
    }
    return *std::min_element(times.begin(), times.end());
}

// A reader: makes its input for a size in bytes (not timed) and hands back what reads it.
struct Reader {
    std::string name;
    std::function<Run(std::size_t bytes)> prepare;
    // The goal for the larger input (4 MB), in ms.
    double goalMs = 2000;
};

// ---- inputs ----------------------------------------------------------------------------------

// head + piece(0) + piece(1) + ... + tail, with as many pieces as keep it within `bytes`.
std::string document(std::size_t bytes, const std::string& head, const std::string& tail,
                     const std::function<std::string(std::size_t)>& piece)
{
    std::string out = head;
    for (std::size_t i = 0; piece; ++i) {
        std::string p = piece(i);
        if (out.size() + p.size() + tail.size() > bytes)
            break;
        out += p;
    }
    return out + tail;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

std::string commonReply(std::size_t bytes, const std::function<std::string(std::size_t)>& piece,
                        const std::string& inner = "", const std::string& innerEnd = "")
{
    return document(bytes, kDeclaration + "<M Type=\"ComRsp\"><C SPError=\"0\">" + inner, innerEnd + "</C></M>", piece);
}

std::string customReply(std::size_t bytes, const std::string& head, const std::string& tail,
                        const std::function<std::string(std::size_t)>& piece)
{
    return document(bytes, kDeclaration + "<M Type=\"CusRsp\"><C SPError=\"0\">" + head, tail + "</C></M>", piece);
}

// ---- the platform's replies through the stand-in access server ------------------------------

struct Platform {
    std::unique_ptr<standin::AccessServer> server;

    Platform()
    {
        standin::AccessServerConfig cfg;
        cfg.user = "user";
        cfg.password = "secret";
        cfg.extension.platformFlag = 1;
        server = std::make_unique<standin::AccessServer>(cfg);
        if (!server->start()) {
            std::fprintf(stderr, "peer_input_bench: the stand-in access server did not start\n");
            std::exit(1);
        }
    }
    ~Platform() { server->stop(); }

    // A connection object logged in to the stand-in (made per run, so each run starts
    // with an empty tree).
    std::unique_ptr<CCU_NC> login() const
    {
        auto nc = std::make_unique<CCU_NC>();
        if (nc->Login("127.0.0.1", server->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "", false) !=
            0) {
            std::fprintf(stderr, "peer_input_bench: login to the stand-in failed\n");
            std::exit(1);
        }
        return nc;
    }
};

Platform& platform()
{
    static Platform p;
    return p;
}

// A run that logs in, asks and logs out; only the query is timed.
Run onFreshLogin(std::function<void(CCU_NC&)> query)
{
    return [query = std::move(query)] {
        std::unique_ptr<CCU_NC> nc = platform().login();
        const auto start = Clock::now();
        query(*nc);
        const double ms = millisSince(start);
        nc->Logout();
        return ms;
    };
}

void check(int r, const char* what)
{
    if (r != 0)
        std::fprintf(stderr, "peer_input_bench: %s answered %d\n", what, r);
}

std::vector<Reader> platformReaders()
{
    std::vector<Reader> readers;

    // Stations of one result that each bring a new attribute name: the merged names
    // grow with every station.
    readers.push_back({"common-reply-stations", [](std::size_t bytes) {
                           auto body = std::make_shared<std::string>(commonReply(
                               bytes, [](std::size_t i) { return "<S a" + std::to_string(i) + "=\"1\"/>"; },
                               "<Res Type=\"ST\" Idx=\"0\" Error=\"0\"><Param>", "</Param></Res>"));
                           return timed([body] {
                               static CCU_NC reader;
                               TCUCommonMsgRspFrame rsp;
                               reader.ParseCommonResponse(rsp, body->c_str(), body->size());
                           });
                       }});

    // As many result elements as fit.
    readers.push_back({"common-reply-results", [](std::size_t bytes) {
                           auto body = std::make_shared<std::string>(commonReply(bytes, [](std::size_t) {
                               return std::string("<Res Type=\"IV\" Idx=\"1\" Error=\"0\"/>");
                           }));
                           return timed([body] {
                               static CCU_NC reader;
                               TCUCommonMsgRspFrame rsp;
                               check(reader.ParseCommonResponse(rsp, body->c_str(), body->size()), "common reply");
                           });
                       }});

    // A search reply whose every result files one recording of a camera of its own.
    readers.push_back({"search-results", [](std::size_t bytes) {
                           auto body = std::make_shared<std::string>(commonReply(bytes, [](std::size_t i) {
                               return "<Res Type=\"ST\" Idx=\"0\" Error=\"0\"><Param><F PUID=\"P" + std::to_string(i) +
                                      "\" ResIdx=\"1\" Begin=\"100\" End=\"200\" Name=\"n\" Path=\"/\"/></Param></Res>";
                           }));
                           return timed([body] {
                               static CCU_NC reader;
                               TCUCommonMsgRspFrame rsp;
                               check(reader.ParseCommonResponse(rsp, body->c_str(), body->size()), "search reply");
                               CCSearch search;
                               std::vector<_TPUResFileInfo> files;
                               search.ParseSearchResponse(rsp.vctDstRes, files, 0, 0);
                           });
                       }});

    readers.push_back({"domain-roads", [](std::size_t bytes) {
                           platform().server->setCustomReply(
                               "C_CAS_QueryDomainRoad",
                               customReply(bytes, "<DomainRoadSets SystemName=\"S\">", "</DomainRoadSets>",
                                           [](std::size_t i) { return "<R Name=\"d" + std::to_string(i) + "\"/>"; }));
                           return onFreshLogin([](CCU_NC& nc) {
                               TDomainInfo* root = nullptr;
                               std::string name;
                               check(nc.QueryDomainInfo(root, name), "domain query");
                           });
                       }});

    // A domain of as many PUs as fit, each new.
    readers.push_back({"pu-sets", [](std::size_t bytes) {
                           platform().server->setCustomReply(
                               "C_CAS_QueryPUIDSets",
                               customReply(bytes, "<PUIDSets>", "</PUIDSets>", [](std::size_t i) {
                                   return "<P Name=\"n\" Type=\"WENC\">P" + std::to_string(i) + "</P>";
                               }));
                           return onFreshLogin([](CCU_NC& nc) {
                               auto* domain = new TDomainInfo();
                               domain->strName = "d";
                               check(nc.QueryPUIDSets(domain, 0, 4294967295u), "PU set query");
                               DestructDomainInfo(domain);
                           });
                       }});

    // One PU with as many resources as fit, each of a type of its own.
    readers.push_back({"pu-resources", [](std::size_t bytes) {
                           platform().server->setCustomReply(
                               "C_CAS_QueryPUIDRes",
                               customReply(bytes, "<PUID PUID=\"P1\" OnlineFlag=\"1\">", "</PUID>", [](std::size_t i) {
                                   return "<Res Type=\"t" + std::to_string(i) + "\" Idx=\"0\" Name=\"n\"/>";
                               }));
                           return onFreshLogin([](CCU_NC& nc) {
                               auto* domain = new TDomainInfo();
                               auto* pu = new TPUInfo();
                               pu->strPUID = "P1";
                               domain->vctPUInfo.push_back(pu);
                               check(nc.QueryPUIDRes(domain, {pu}), "PU resource query");
                               DestructDomainInfo(domain);
                           });
                       }});

    readers.push_back({"logic-group-nodes", [](std::size_t bytes) {
                           platform().server->setCustomReply(
                               "C_CAS_QueryPUGroupNode", customReply(bytes, "", "", [](std::size_t i) {
                                   return "<Node Index=\"" + std::to_string(i + 1) + "\" Name=\"n\"/>";
                               }));
                           return onFreshLogin([](CCU_NC& nc) {
                               auto* group = new TLogicGroup();
                               group->nIndex = 1;
                               check(nc.QueryLogicGroupNode(group, nullptr, 0, 100), "logic node query");
                               for (TLogicNode* n : group->vctNode)
                                   FreeLogicNode(n);
                               delete group;
                           });
                       }});

    readers.push_back({"logic-group-resources", [](std::size_t bytes) {
                           platform().server->setCustomReply("C_CAS_QueryPUGroupNode", customReply(0, "", "", {}));
                           platform().server->setCustomReply(
                               "C_CAS_QueryPUGroupResource", customReply(bytes, "", "", [](std::size_t i) {
                                   return "<Res PUID=\"P" + std::to_string(i) + "\" Type=\"IV\" Idx=\"0\" Name=\"n\"/>";
                               }));
                           return onFreshLogin([](CCU_NC& nc) {
                               auto* group = new TLogicGroup();
                               group->nIndex = 1;
                               auto* node = new TLogicNode();
                               node->nIndex = 2;
                               node->pParent = group;
                               check(nc.QueryLogicGroupNodeRes(group, node, 0, 100), "logic resource query");
                               FreeLogicNode(node);
                               delete group;
                           });
                       }});
    return readers;
}

// ---- notifications, read by the SDK's notification thread -----------------------------------

struct EventWait {
    std::mutex mutex;
    std::condition_variable arrived;
    bool last = false;
};

void onEvent(void* user, _TEventInfo event, int code)
{
    auto* wait = static_cast<EventWait*>(user);
    if (code == 0 && event.strID == "E_LAST") {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->last = true;
        wait->arrived.notify_all();
    }
}

Reader notificationReader()
{
    // A notification without the event's mandatory attributes, of about 40 bytes.
    static const std::string kMalformed = "<M Type=\"Event\"><E ID=\"x\"></E></M>";
    static const std::string kLast =
        "<M Type=\"Event\"><E ID=\"E_LAST\" Time=\"5\" Level=\"1\"><Src Type=\"1\" ID=\"P\">"
        "<Res Type=\"IV\" Idx=\"0\"></Res></Src></E></M>";
    return {"notifications", [](std::size_t bytes) {
                const std::size_t count = bytes / (kMalformed.size() + 5);
                return timed([count] {
                    standin::AccessServer& server = *platform().server;
                    EventWait wait;
                    KWY_SetEventCallBack(&onEvent, &wait);
                    if (KWY_Login("127.0.0.1", server.port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                                  false, false) != 0) {
                        std::fprintf(stderr, "peer_input_bench: flat login failed\n");
                        std::exit(1);
                    }
                    const auto start = Clock::now();
                    for (std::size_t i = 0; i < count; ++i)
                        server.push(kMalformed);
                    server.push(kLast);
                    {
                        std::unique_lock<std::mutex> lock(wait.mutex);
                        if (!wait.arrived.wait_for(lock, std::chrono::minutes(60), [&] { return wait.last; }))
                            std::fprintf(stderr, "peer_input_bench: the last notification never came\n");
                    }
                    const double ms = millisSince(start);
                    KWY_Logout();
                    KWY_SetEventCallBack(nullptr, nullptr);
                    return ms;
                });
            }};
}

// ---- the session client's and the screens' readers ------------------------------------------

std::vector<Reader> clientReaders()
{
    std::vector<Reader> readers;

    // A SOAP reply whose JSON text is escaped twice over and over.
    readers.push_back(
        {"soap-reply", [](std::size_t bytes) {
             auto body = std::make_shared<std::string>(document(
                 bytes,
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                 "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><getResponseJSON><resultJSON>",
                 "</resultJSON></getResponseJSON></soap:Body></soap:Envelope>",
                 [](std::size_t) { return std::string("&amp;amp;"); }));
             return timed([body] { kv::web::parseReplyBody(*body, "getResponseJSON", "resultJSON"); });
         }});

    readers.push_back({"redirect-address", [](std::size_t bytes) {
                           auto url = std::make_shared<std::string>(
                               document(bytes, "http://h/", "", [](std::size_t) { return std::string("wsdl"); }));
                           return timed([url] { kv::web::webServiceAddressOf(*url); });
                       }});

    // A comment of nothing but faces (each tag 29 characters).
    readers.push_back(
        {"face-tags", [](std::size_t bytes) {
             auto text = std::make_shared<QString>(QString::fromStdString(
                 document(bytes, "", "", [](std::size_t) { return std::string("#[face/png/f_static_001.png]#"); })));
             return timed([text] { kv::facesAsSpaces(*text); });
         }});

    // A chat message of nothing but faces, every face of the set in turn, as the chat
    // bubble measures it.
    readers.push_back({"bubble-measure", [](std::size_t bytes) {
                           auto text = std::make_shared<QString>(
                               QString::fromStdString(document(bytes, "", "", [](std::size_t i) {
                                   return kv::emojiTag(static_cast<int>(i % kv::kFaceCount)).toStdString();
                               })));
                           return timed([text] { kv::facesShortenedForMeasuring(*text); });
                       }});

    // The same message as the emoji label's markup, every face a placeholder with its
    // picture; no two neighbours alike, so no two runs merge.
    readers.push_back(
        {"face-markup", [](std::size_t bytes) {
             auto text = std::make_shared<QString>(QString::fromStdString(document(bytes, "", "", [](std::size_t i) {
                 return QString::asprintf("(#f%03d)", static_cast<int>(i % kv::kFaceCount)).toStdString();
             })));
             return timed([text] {
                 bool faces = false;
                 kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString(*text, ui::Label::systemFont(16),
                                                                                  &faces);
             });
         }});

    // Photos of an odd shape under the rows' rules: the moment photo (78), the avatars
    // (50) and the chat row's avatar (40), each a best fit of the picture at scale 2.
    readers.push_back({"picture", [](std::size_t bytes) {
                           const bool large = bytes > 2 * 1000 * 1000;
                           QImage pixels(large ? 2 : 1, large ? 65000 : 10000, QImage::Format_ARGB32_Premultiplied);
                           pixels.fill(Qt::darkCyan);
                           auto photo = std::make_shared<ui::Image>(pixels, 2.0);
                           return timed([photo] {
                               for (double side : {78.0, 50.0, 40.0})
                                   kv::imageByBestFitForSize(*photo, QSizeF(side, side));
                           });
                       }});

    // One poll whose every message opens a private conversation of its own, so the
    // conversation index grows with each.
    readers.push_back({"chat-poll-filing", [](std::size_t bytes) {
                           auto filings = std::make_shared<std::vector<kv::model::HistoryContacts::Filing>>();
                           std::size_t used = 0;
                           for (std::size_t i = 0; used < bytes; ++i) {
                               kv::model::HistoryContacts::Filing f;
                               f.message = "a message of the poll, number " + std::to_string(i);
                               f.dateTime = "1425434400";
                               f.person.index = std::to_string(100000 + i);
                               f.person.name = "name " + std::to_string(i);
                               f.person.avatarUrl = "http://h/" + std::to_string(i) + ".png";
                               used += f.message->size() + f.person.name->size() + f.person.avatarUrl->size() + 30;
                               filings->push_back(std::move(f));
                           }
                           return timed([filings] {
                               kv::model::HistoryContacts::removeHistoryFiles();
                               kv::model::HistoryContacts::fileMessages(*filings);
                           });
                       }});
    return readers;
}

// ---- the screens' layouts of a peer's text -------------------------------------------------

// A text of as many faces as fit, each followed by a digit, as a comment or a moment's
// line brings it.
std::shared_ptr<QString> textOfFaces(std::size_t bytes)
{
    return std::make_shared<QString>(QString::fromStdString(document(bytes, "", "", [](std::size_t i) {
        return kv::emojiTag(static_cast<int>(i % kv::kFaceCount)).toStdString() + std::to_string(i % 10);
    })));
}

std::vector<Reader> layoutReaders()
{
    std::vector<Reader> readers;

    // A chat message of nothing but web addresses and phone numbers, in a chat bubble's
    // label: laid out with its links styled, then a tap's presses and releases on it.
    readers.push_back(
        {"link-detect", [](std::size_t bytes) {
             auto text = std::make_shared<QString>(QString::fromStdString(document(bytes, "", "", [](std::size_t i) {
                 return "http://a.cn/" + std::to_string(i) + ".htm 1380000" + std::to_string(1000 + i % 9000) + " ";
             })));
             auto label = std::make_shared<kv::MCGifEmojiLabel>(QRectF(0, 0, 280, 120));
             label->setAutomaticallyAddLinksForType(kv::TextCheckingResult::Link | kv::TextCheckingResult::PhoneNumber);
             return timed([text, label] {
                 label->setTextWithEmoji(*text, ui::Label::systemFont(16));
                 label->recomputeLinksInTextIfNeeded();
                 const int n = static_cast<int>(text->size());
                 for (int at : {n / 5, n / 5 + 1, n / 2, n / 2 + 2})
                     label->linkAtCharacterIndex(at);
             });
         }});

    // A live comment of nothing but faces, filling its row under the live picture.
    readers.push_back({"comment-faces", [](std::size_t bytes) {
                           auto text = textOfFaces(bytes);
                           return Run([text] {
                               kv::model::LiveCameraDiscuss comment;
                               comment.name = "name";
                               comment.content = text->toStdString();
                               comment.sendTime = "2015-12-03 10:00:00";
                               comment.photoUrl = "";
                               comment.isSendOK = true;
                               kv::video::CameraDiscussTableViewCell row(ui::TableViewCell::Style::Default, "comment",
                                                                         QSizeF(320, 50), comment);
                               const auto start = Clock::now();
                               row.setLiveCameraDis(comment);
                               platform::MainQueue::runUntilIdle();
                               return millisSince(start);
                           });
                       }});

    // The same text as a moment's comment line or a list row's second line: its faces
    // placed into a styled label.
    readers.push_back({"label-style", [](std::size_t bytes) {
                           auto text = textOfFaces(bytes);
                           return Run([text] {
                               kv::CoreLabel label(QRectF(0, 0, 300, 15));
                               const auto start = Clock::now();
                               kv::inlineFaces(*text, label);
                               platform::MainQueue::runUntilIdle();
                               return millisSince(start);
                           });
                       }});

    // A chat message of many short lines, each with a face, in the label of its row's
    // bubble: the text set, laid out in the frame the bubble measured for it (measured
    // beforehand) and the part a screen shows painted offscreen.
    readers.push_back({"text-frame",
                       [](std::size_t bytes) {
                           auto text = std::make_shared<QString>(
                               QString::fromStdString(document(bytes, "", "", [](std::size_t i) {
                                   return "第" + std::to_string(i) + "行" +
                                          kv::emojiTag(static_cast<int>(i % kv::kFaceCount)).toStdString() + "\n";
                               })));
                           kv::model::ChatMessage message;
                           message.content = text->toStdString();
                           const QSizeF bubble = kv::social::ChatBubbleView::getBubbleFrameWithMessage(message);
                           const QSizeF label(bubble.width() - 38, bubble.height() - 16);
                           return timed([text, label] {
                               const QFont font = ui::Label::systemFont(16);
                               kv::MCGifEmojiLabel row(QRectF(QPointF(0, 0), label));
                               row.setFont(font);
                               row.setTextWithEmoji(*text, font);
                               QImage screen(640, 1136, QImage::Format_ARGB32_Premultiplied);
                               screen.setDevicePixelRatio(2);
                               screen.fill(Qt::white);
                               row.render(&screen, QPoint(), QRegion(0, 0, 320, 568),
                                          QWidget::DrawWindowBackground | QWidget::DrawChildren);
                           });
                       },
                       // A bubble shown is a tap's answer: within a second even at 4 MB.
                       1000});

    // A class roster of as many babies as a member reply of that size brings, every one of
    // them matching the search.
    readers.push_back({"roster-search", [](std::size_t bytes) {
                           auto babies = std::make_shared<std::vector<kv::model::BabyInfo>>();
                           std::size_t used = 0;
                           for (std::size_t i = 0; used < bytes; ++i) {
                               kv::model::BabyInfo b;
                               b.index = std::to_string(i);
                               b.name = "宝宝" + std::to_string(i);
                               b.sexuality = "女";
                               used += b.index->size() + b.name->size() + 50;
                               babies->push_back(std::move(b));
                           }
                           return timed([babies] {
                               kv::school::ClassMembersViewController::searchNames(*babies, QStringLiteral("宝"));
                           });
                       }});

    // The contacts of as many people as a contacts reply of that size brings, every one of
    // them matching the search.
    readers.push_back(
        {"contacts-search", [](std::size_t bytes) {
             auto people = std::make_shared<std::vector<kv::model::PersonInfo>>();
             std::size_t used = 0;
             for (std::size_t i = 0; used < bytes; ++i) {
                 kv::model::PersonInfo p;
                 p.index = std::to_string(i);
                 p.name = "家长" + std::to_string(i);
                 p.mobilephone = "1380000" + std::to_string(1000 + i % 9000);
                 p.actorType = "6";
                 used += p.index->size() + p.name->size() + p.mobilephone->size() + 80;
                 people->push_back(std::move(p));
             }
             return timed([people] { kv::social::ContactsViewController::searchNames(*people, QStringLiteral("家")); });
         }});
    return readers;
}

std::vector<Reader> allReaders()
{
    std::vector<Reader> readers = platformReaders();
    readers.push_back(notificationReader());
    for (Reader& r : clientReaders())
        readers.push_back(std::move(r));
    for (Reader& r : layoutReaders())
        readers.push_back(std::move(r));
    return readers;
}

std::size_t parseSize(const std::string& text)
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end && (*end == 'K' || *end == 'k'))
        v *= 1000;
    else if (end && (*end == 'M' || *end == 'm'))
        v *= 1000 * 1000;
    return static_cast<std::size_t>(v);
}

// One reader on one input, in a process of its own: "<ms> <peak MB>" on standard output.
int runOne(int argc, char** argv, const std::string& name, std::size_t bytes)
{
    // The result goes to standard output alone: what the libraries and the readers print
    // there on their own (start-up lines, the SDK's diagnostics, a line per domain road)
    // goes nowhere.
    std::fflush(stdout);
    std::FILE* result = fdopen(dup(STDOUT_FILENO), "w");
    if (!result || !std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "peer_input_bench: cannot set standard output aside\n");
        return 1;
    }

    // The allocator keeps what it was given between the runs (malloc_trim gives it back
    // before the peak is taken): trimming after every large free would time the kernel's
    // page faults rather than the reader.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);

    // The pictures are drawn offscreen; the conversation index goes to a folder of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("peer_input_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("KV_DATA_ROOT", home.c_str(), 1);
    // The faces' pictures, as the application finds them.
    platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);
    QApplication app(argc, argv);
    MC_StartUp();
    KWY_Init(false);

    int status = 1;
    for (const Reader& reader : allReaders()) {
        if (reader.name != name)
            continue;
        Run run = reader.prepare(bytes);
        resetPeak();
        const double ms = timeRuns(run);
        std::fprintf(result, "%.3f %.1f\n", ms, peakMegabytes());
        status = 0;
    }
    std::fclose(result);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run")
        return runOne(argc, argv, args[1], parseSize(args[2]));
    if (args.empty() || args[0] != "--bench") {
        std::fprintf(stderr, "usage: peer_input_bench --bench [--sizes SMALL,LARGE] [READER...]\n");
        return 2;
    }
    std::size_t small = 1000 * 1000;
    std::size_t large = 4 * 1000 * 1000;
    std::vector<std::string> chosen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--sizes" && i + 1 < args.size()) {
            const std::string v = args[++i];
            const auto comma = v.find(',');
            small = parseSize(v.substr(0, comma));
            large = comma == std::string::npos ? small * 4 : parseSize(v.substr(comma + 1));
        } else {
            chosen.push_back(args[i]);
        }
    }

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto sizeName = [](std::size_t bytes) {
        return bytes % (1000 * 1000) == 0 ? std::to_string(bytes / (1000 * 1000)) + "MB"
                                          : std::to_string(bytes / 1000) + "KB";
    };
    int status = 0;
    for (const Reader& reader : allReaders()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), reader.name) == chosen.end())
            continue;
        // Each size in a fresh process: what one input left in the allocator, the SDK or
        // the stand-in never weighs on the other.
        double ms[2] = {0, 0};
        double peak = 0;
        const std::size_t sizes[2] = {small, large};
        for (int k = 0; k < 2; ++k) {
            const std::string command =
                "'" + self + "' --run " + reader.name + " " + std::to_string(sizes[k]) + " 2>/dev/null";
            std::FILE* child = popen(command.c_str(), "r");
            double childPeak = 0;
            if (!child || std::fscanf(child, "%lf %lf", &ms[k], &childPeak) != 2) {
                std::fprintf(stderr, "peer_input_bench: %s did not run\n", reader.name.c_str());
                status = 1;
            }
            if (child)
                pclose(child);
            peak = std::max(peak, childPeak);
        }
        std::printf("%s: %s %.1f ms, %s %.1f ms, peak %.0f MB\n", reader.name.c_str(), sizeName(small).c_str(), ms[0],
                    sizeName(large).c_str(), ms[1], peak);
        std::fflush(stdout);
        if (large == 4 * small && (ms[1] > reader.goalMs || ms[1] > 6 * std::max(ms[0], 0.05) || peak > 256))
            std::fprintf(stderr,
                         "peer_input_bench: %s is beyond its goal (4MB within %g s and 6 times 1MB, peak "
                         "within 256 MB)\n",
                         reader.name.c_str(), reader.goalMs / 1000);
    }
    return status;
}
