// The access server's storage answers, read back here from the CEFS layout
// and the platform's reply texts: CEFS lists with their trailers, end
// markers, status words and faults; token pairs; download requests that
// leave the bytes to push for a token; stored files' bytes from JSON.
#include "Standin/AccessServer/StorageReplies.h"
#include "Standin/AccessServer/PlatformModel.h"
#include "Standin/Common/Base64Text.h"
#include "Standin/Common/XmlScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

using standin::PlatformModel;

namespace {

// Base time for every file, snapshot and GPS sample in the model. The tests build all expected
// times as small offsets from it.
constexpr uint32_t kT0 = 1700000000;

// Returns the four bytes of v, most significant first. For example, 0x00010014 gives 00 01 00 14,
// which is how the CEFS heads and times are compared.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Reads four bytes at `at` as a big-endian word. Each byte is cast to uint8_t before shifting so
// that bytes above 0x7F do not sign-extend. There is no bounds check, so the caller must know that
// at + 4 <= s.size().
uint32_t readBe32(const std::string& s, std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Reads four bytes at `at`, least significant first. The GPS records use this order, unlike the
// big-endian CEFS head. The caller must keep at + 4 within the string.
uint32_t readLe32(const std::string& s, std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// A CEFS request as a client lays it out.
std::string request(uint32_t command, uint32_t begin, uint32_t end, uint32_t word3 = 0, uint8_t idx = 0) {
    // Builds 24 bytes: command, begin, end, word3, a zero word, then four zero bytes. The snapshot
    // tests pass a camera mask in word3, where 0x3 selects cameras 0 and 1.
    std::string r = be32(command) + be32(begin) + be32(end) + be32(word3) + be32(0) + std::string(4, '\0');
    // idx is written into byte 20, the first of the trailing four bytes.
    r[20] = static_cast<char>(idx);
    return r;
}

// Every device file gets rate 300 and the content "bytes of <begin>". A pushed snapshot can
// therefore be checked by its time: kT0 + 5 gives "bytes of 1700000005".
standin::StoredFile deviceFile(int type, uint32_t begin, uint32_t end, int number = 0) {
    standin::StoredFile f;
    f.type = type;
    f.onDevice = true;
    f.begin = begin;
    f.end = end;
    f.noInSecond = number;
    f.rate = 300;
    f.content = "bytes of " + std::to_string(begin);
    return f;
}

// "C1" a CEFS device with cameras 0 and 1, "F1" a FAT32 one, "S1" the storage unit.
PlatformModel model() {
    // On C1, camera 0 holds two back-to-back 60 s recordings (type 0) and one snapshot (type 1,
    // number 2, at kT0 + 5). Camera 1 holds one snapshot (number 4, at kT0 + 9). F1 has no file
    // system set. Only S1 carries type "CSU".
    PlatformModel m;
    standin::PlatformPU c1;
    c1.puid = "C1";
    c1.fileSystem = "CEFS";
    standin::PlatformPU f1;
    f1.puid = "F1";
    standin::PlatformPU s1;
    s1.puid = "S1";
    s1.type = "CSU";
    m.pus = {c1, f1, s1};
    standin::CameraStorage cam0{
        "C1",
        0,
        {deviceFile(0, kT0, kT0 + 60), deviceFile(0, kT0 + 60, kT0 + 120), deviceFile(1, kT0 + 5, kT0 + 5, 2)}};
    standin::CameraStorage cam1{"C1", 1, {deviceFile(1, kT0 + 9, kT0 + 9, 4)}};
    standin::StoredFile platform = deviceFile(0, kT0, kT0 + 60);
    platform.onDevice = false;
    platform.path = "/rec/";
    platform.name = "a.mp4";
    platform.content = "0123456789";
    // The card copy differs from the platform file only in onDevice and path. The download cases
    // can then tell the two apart by name alone: /rec/a.mp4 versus /sd/a.mp4.
    standin::StoredFile card = platform;
    card.onDevice = true;
    card.path = "/sd/";
    standin::CameraStorage f1cam{"F1", 0, {platform, card}};
    m.storage = {cam0, cam1, f1cam};
    standin::GpsTrack track;
    track.puid = "C1";
    // The sample's fields are text. The GPS test expects 1.5 to come out as 1500000 millionths and
    // -90 as a float bearing.
    track.samples = {{kT0, "1.5", "-2.25", "3", "-90", "4"}};
    m.gps = {track};
    return m;
}

// Every reply starts with a 12-byte head: command, status 0, record length 12. Twelve bytes follow
// per recording, and then the trailer the case selects. The type-1 snapshot on camera 0 never
// appears among the records.
TEST(CefsRepliesTest, RecordingsWithEachTrailer) {
    PlatformModel m = model();
    struct Case {
        std::size_t trailer;
        std::size_t page;
        std::size_t records;
        std::string tail;
    } cases[] = {{8, 100, 2, be32(0) + be32(kT0 + 121)},
                 {8, 1, 1, be32(1) + be32(kT0 + 60)},
                 {4, 100, 2, be32(0)},
                 {0, 100, 2, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.trailer) + " bytes, page " + std::to_string(c.page));
        m.cefs.recordTrailer = c.trailer;
        m.cefs.pageSize = c.page;
        auto reply = standin::cefsReply(m, "C1", request(0x00010014, kT0, kT0 + 3600, 31, 0));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->size(), 12 + 12 * c.records + c.tail.size());
        EXPECT_EQ(reply->substr(0, 12), be32(0x00010014) + be32(0) + be32(12));
        EXPECT_EQ(readBe32(*reply, 12), kT0);
        EXPECT_EQ(readBe32(*reply, 16), kT0 + 60);
        // The rate word is checked as 300 in big-endian in its first two bytes (01 2C), followed
        // by two zero bytes.
        EXPECT_EQ(reply->substr(20, 4), std::string("\x01\x2C\x00\x00", 4));  // rate 300
        EXPECT_EQ(reply->substr(12 + 12 * c.records), c.tail);
    }
}

// Snapshot records are 8 bytes: the time in big-endian, then the number in the low byte of a
// four-byte field. With mask 0x3, both C1 snapshots come back in time order: kT0 + 5 #2, then kT0
// + 9 #4.
TEST(CefsRepliesTest, SnapshotsOfTheMaskedCamerasAndTheirEnd) {
    PlatformModel m = model();
    struct Case {
        standin::CefsPictureEnd end;
        std::string tail;  // after the file records
    } cases[] = {{standin::CefsPictureEnd::Marker, be32(0) + be32(kT0 + 10)},
                 {standin::CefsPictureEnd::ZeroWord, be32(0)},
                 {standin::CefsPictureEnd::Nothing, ""}};
    for (const auto& c : cases) {
        m.cefs.pictureEnd = c.end;
        auto reply = standin::cefsReply(m, "C1", request(0x00010024, kT0, kT0 + 3600, 0x3));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->substr(0, 12), be32(0x00010024) + be32(0) + be32(8));
        EXPECT_EQ(reply->substr(12, 16),
                  be32(kT0 + 5) + std::string("\x02\0\0\0", 4) + be32(kT0 + 9) + std::string("\x04\0\0\0", 4));
        EXPECT_EQ(reply->substr(28), c.tail);
    }
    // Camera 1 alone; more than a page: the word says more follow.
    m.cefs.pageSize = 1;
    auto one = standin::cefsReply(m, "C1", request(0x00010024, kT0, kT0 + 3600, 0x3));
    // With a page of one record, the trailer word starts at 12 + 8 = 20. The value 1 there says
    // more records follow.
    EXPECT_EQ(one->substr(20), be32(1));
    // Mask 0x2 leaves only camera 1, so the first record is the kT0 + 9 snapshot.
    auto cam1 = standin::cefsReply(m, "C1", request(0x00010024, kT0, kT0 + 3600, 0x2));
    EXPECT_EQ(readBe32(*cam1, 12), kT0 + 9);
}

TEST(CefsRepliesTest, GpsRecordsAreLittleEndian) {
    PlatformModel m = model();
    auto reply = standin::cefsReply(m, "C1", request(0x00010061, kT0, kT0 + 3600));
    ASSERT_TRUE(reply.has_value());
    // The reply is the 12-byte head, one 36-byte record for the single sample, and an 8-byte
    // trailer.
    ASSERT_EQ(reply->size(), 12u + 36u + 8u);
    EXPECT_EQ(readLe32(*reply, 12), 1500000u);
    EXPECT_EQ(readLe32(*reply, 16), 2250000u);  // millionths carry no sign
    float bearing = 0;
    const uint32_t bits = readLe32(*reply, 20);
    // The bearing is sent as the raw bits of a float. memcpy reinterprets the word without
    // breaking aliasing rules.
    std::memcpy(&bearing, &bits, sizeof bearing);
    EXPECT_EQ(bearing, -90.0f);
    EXPECT_EQ(readLe32(*reply, 32), kT0);
    EXPECT_EQ((*reply)[36], 1);
    // The trailer is a zero word plus one past the request's end: kT0 + 3600 + 1.
    EXPECT_EQ(reply->substr(48), be32(0) + be32(kT0 + 3601));
}

TEST(CefsRepliesTest, StatusWordAndFaults) {
    PlatformModel m = model();
    const std::string req = request(0x00010014, kT0, kT0 + 3600);
    // A nonzero status word makes the reply the 12-byte head alone, carrying that status and no
    // records.
    m.cefs.status = 7;
    EXPECT_EQ(*standin::cefsReply(m, "C1", req), be32(0x00010014) + be32(7) + be32(12));
    m.cefs.status = 0;
    const std::size_t good = standin::cefsReply(m, "C1", req)->size();
    m.cefs.fault = standin::CefsFault::WrongCommand;
    // Each fault bends one part of an otherwise good reply: the command comes back as 0x00010015
    // instead of 0x00010014, or the record length is 16 instead of 12.
    EXPECT_EQ(readBe32(*standin::cefsReply(m, "C1", req), 0), 0x00010015u);
    m.cefs.fault = standin::CefsFault::WrongRecordLength;
    EXPECT_EQ(readBe32(*standin::cefsReply(m, "C1", req), 8), 16u);
    m.cefs.fault = standin::CefsFault::WrongTrailer;
    // WrongTrailer swaps the 8-byte trailer for 6 bytes. ShortReply cuts the whole reply to 8
    // bytes.
    EXPECT_EQ(standin::cefsReply(m, "C1", req)->size(), good - 8 + 6);
    m.cefs.fault = standin::CefsFault::ShortReply;
    EXPECT_EQ(standin::cefsReply(m, "C1", req)->size(), 8u);
    // ShortReply is still set here, yet a 20-byte request and an unknown command both give no
    // reply at all. These checks happen before any fault is applied.
    EXPECT_FALSE(standin::cefsReply(m, "C1", req.substr(0, 20)).has_value());
    EXPECT_FALSE(standin::cefsReply(m, "C1", request(0x00010099, 0, 1)).has_value());
}

// ---- the platform requests ---------------------------------------------------------------

std::string common(const std::string& optId, const std::string& param, const std::string& type = "SG") {
    // Wraps one request in a ComReq message with the given Res Type and OptID. `param` is spliced
    // in as raw attributes, so the caller supplies the quotes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"ComReq\" DomainRoad=\"\">\r\n\t<C Type=\"C\" "
           "Prio=\"0\" EPID=\"E\">\r\n\t\t<Res Type=\"" +
           type + "\" Idx=\"0\" OptID=\"" + optId + "\">\r\n\t\t\t<Param " + param +
           "></Param>\r\n\t\t</Res>\r\n\t</C>\r\n</M>\r\n";
}

// Hands out tokens T0, T1, … in order and answers `issued` by looking them up. The lambdas capture
// `this`, so a Context must stay where it was built: a copy would keep calling back into the
// original.
struct Context {
    std::vector<std::string> issued;
    standin::StorageContext ctx;
    Context() {
        ctx.relayAddress = "127.0.0.1";
        ctx.relayPort = 4000;
        ctx.newToken = [this] {
            issued.push_back("T" + std::to_string(issued.size()));
            return issued.back();
        };
        ctx.issued = [this](const std::string& t) {
            return std::find(issued.begin(), issued.end(), t) != issued.end();
        };
    }
};

// Returns the named attribute of the first Param element, or an empty string when the element or
// attribute is absent. An empty value cannot be told apart from a missing one.
std::string param(const std::string& reply, const char* name) {
    auto p = standin::findElement(reply, "Param");
    return p && p->count(name) ? (*p)[name] : std::string();
}

// Same lookup as `param`, reading the Error attribute of the Res element. The tests compare it as
// text: "0" for success, otherwise the error number.
std::string error(const std::string& reply) {
    auto r = standin::findElement(reply, "Res");
    return r && r->count("Error") ? (*r)["Error"] : std::string();
}

TEST(StorageRepliesTest, TransparentChannelCarriesTheCefsReply) {
    PlatformModel m = model();
    Context c;
    const std::string req = request(0x00010014, kT0, kT0 + 3600);
    auto reply = standin::storageReply(
        m, common("CTL_SG_TransparenceCom", "ReqData=\"" + standin::base64Text(req) + "\""), "C1", c.ctx);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(error(*reply), "0");
    // RspData must decode to exactly the bytes that cefsReply gives for the same request.
    EXPECT_EQ(standin::base64Bytes(param(*reply, "RspData")), standin::cefsReply(m, "C1", req));
    // Only a CEFS device answers, and only Base64 of a CEFS request.
    EXPECT_EQ(error(*standin::storageReply(
                  m, common("CTL_SG_TransparenceCom", "ReqData=\"" + standin::base64Text(req) + "\""), "F1", c.ctx)),
              "1");
    EXPECT_EQ(error(*standin::storageReply(m, common("CTL_SG_TransparenceCom", "ReqData=\"*\""), "C1", c.ctx)), "1");
    // Each transport fault is recognised by what RspData looks like. EmptyData leaves it empty,
    // BadBase64 makes it undecodable, and TooLarge decodes to at least 102400 bytes.
    struct Fault {
        standin::CefsFault fault;
        std::function<bool(const std::string&)> rspData;
    } faults[] = {
        {standin::CefsFault::EmptyData, [](const std::string& d) { return d.empty(); }},
        {standin::CefsFault::BadBase64, [](const std::string& d) { return !standin::base64Bytes(d); }},
        {standin::CefsFault::TooLarge,
         [](const std::string& d) { return standin::base64Bytes(d).value_or("").size() >= 102400; }},
    };
    for (const auto& f : faults) {
        m.cefs.fault = f.fault;
        auto r = standin::storageReply(
            m, common("CTL_SG_TransparenceCom", "ReqData=\"" + standin::base64Text(req) + "\""), "C1", c.ctx);
        EXPECT_TRUE(f.rspData(param(*r, "RspData"))) << static_cast<int>(f.fault);
    }
}

TEST(StorageRepliesTest, TokenPairsAndPushes) {
    PlatformModel m = model();
    m.missingFileError = 44;
    Context c;
    // One TokenNum yields a pair: T0 and T1, the first two tokens this Context issues. The pair
    // comes with the relay address and port from the context.
    auto pair = standin::storageReply(m, common("C_SCHEDULER_RequestTokenPair", "TokenNum=\"1\"", "ST"), "", c.ctx);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(param(*pair, "IP"), "127.0.0.1");
    EXPECT_EQ(param(*pair, "Port"), "4000");
    EXPECT_EQ(param(*pair, "Token1"), "T0");
    EXPECT_EQ(param(*pair, "Token2"), "T1");

    struct Case {
        const char* what;
        std::string optId;
        std::string type;
        std::string destination;
        std::string params;
        std::string error;
        std::string pushed;  // the bytes left for the token (error 0)
    } cases[] = {
        {"PlatformFile", "CTL_SC_DownLoadFile", "SC", "S1", "Length=\"-1\" Name=\"/rec/a.mp4\" Offset=\"0\"", "0",
         "0123456789"},
        {"Slice", "CTL_SC_DownLoadFile", "SC", "S1", "Length=\"4\" Name=\"/rec/a.mp4\" Offset=\"3\"", "0", "3456"},
        {"CardFile", "CTL_SG_FAT32DownLoadFile_PushMode", "SG", "F1", "Length=\"-1\" Name=\"/sd/a.mp4\" Offset=\"8\"",
         "0", "89"},
        {"NotTheStorageUnit", "CTL_SC_DownLoadFile", "SC", "F1", "Length=\"-1\" Name=\"/rec/a.mp4\" Offset=\"0\"", "1",
         ""},
        {"MissingFile", "CTL_SC_DownLoadFile", "SC", "S1", "Length=\"-1\" Name=\"/rec/b.mp4\" Offset=\"0\"", "44", ""},
        {"NegativeOffset", "CTL_SC_DownLoadFile", "SC", "S1", "Length=\"-1\" Name=\"/rec/a.mp4\" Offset=\"-1\"", "1",
         ""},
        {"CefsSnapshot", "CTL_SG_CEFSDownLoadSnapshot_PushMode", "SG", "C1",
         "NoInSecond=\"2\" ResIdx=\"0\" Time=\"" + std::to_string(kT0 + 5) + "\"", "0", "bytes of 1700000005"},
        {"CefsWrongNumber", "CTL_SG_CEFSDownLoadSnapshot_PushMode", "SG", "C1",
         "NoInSecond=\"3\" ResIdx=\"0\" Time=\"" + std::to_string(kT0 + 5) + "\"", "44", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case must see only its own push, so the list is emptied first. Every request reuses
        // T0, which the pair request issued.
        c.ctx.pushes.clear();
        auto reply = standin::storageReply(m, common(k.optId, k.params + " Token=\"T0\""), k.destination, c.ctx);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(error(*reply), k.error);
        if (k.error == "0") {
            ASSERT_EQ(c.ctx.pushes.size(), 1u);
            EXPECT_EQ(c.ctx.pushes[0].first, "T0");
            EXPECT_EQ(c.ctx.pushes[0].second, k.pushed);
        } else {
            EXPECT_TRUE(c.ctx.pushes.empty());
        }
    }
    // A push to a token nobody handed out is refused.
    c.ctx.pushes.clear();
    auto stranger = standin::storageReply(
        m, common("CTL_SC_DownLoadFile", "Length=\"-1\" Name=\"/rec/a.mp4\" Offset=\"0\" Token=\"X\""), "S1", c.ctx);
    EXPECT_EQ(error(*stranger), "1");
    EXPECT_TRUE(c.ctx.pushes.empty());
}

TEST(StorageRepliesTest, PullNamesTheRelayAndAFreshToken) {
    PlatformModel m = model();
    // With devicePuid set, an empty destination is taken to mean C1.
    m.devicePuid = "C1";
    Context c;
    // After a login straight to the device the request names no destination.
    auto reply = standin::storageReply(m,
                                       common("CTL_SG_CEFSDownLoadSnapshot_PullMode",
                                              "NoInSecond=\"4\" ResIdx=\"1\" Time=\"" + std::to_string(kT0 + 9) + "\""),
                                       "", c.ctx);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(error(*reply), "0");
    EXPECT_EQ(param(*reply, "IP"), "127.0.0.1");
    EXPECT_EQ(param(*reply, "Port"), "4000");
    // This Context has issued nothing yet, so the fresh token is T0. The pushed bytes are camera
    // 1's snapshot at kT0 + 9, number 4.
    EXPECT_EQ(param(*reply, "Token"), "T0");
    ASSERT_EQ(c.ctx.pushes.size(), 1u);
    EXPECT_EQ(c.ctx.pushes[0], std::make_pair(std::string("T0"), std::string("bytes of 1700000009")));
}

TEST(StoredContentTest, FromFilesBesideTheDocument) {
    // KV_TEST_RUN_DIR is a path supplied to the build. The JSON's content names are read relative
    // to the JSON file's directory.
    const auto dir = std::filesystem::path(KV_TEST_RUN_DIR) / "stored-content";
    std::filesystem::create_directories(dir);
    // Each temporary ofstream is flushed and closed at the end of its statement, so the files are
    // complete before load reads them.
    std::ofstream(dir / "clip.bin", std::ios::binary) << "twelve bytes";
    std::ofstream(dir / "platform.json") << R"({"storage": [{"puid": "P", "files": [
              {"name": "a", "content": "clip.bin"},
              {"name": "b", "content": "clip.bin", "size": 99, "rate": 7, "noInSecond": 3}]}]})";
    std::string error;
    auto m = PlatformModel::load((dir / "platform.json").string(), &error);
    ASSERT_TRUE(m.has_value()) << error;
    const auto& files = m->storage.at(0).files;
    // The content file's bytes are loaded. When no size is given, size falls back to their count:
    // "twelve bytes" is 12.
    EXPECT_EQ(files.at(0).content, "twelve bytes");
    EXPECT_EQ(files.at(0).size, 12u);
    // An explicit size, rate and noInSecond are kept as given, even when the size (99) disagrees
    // with the 12 content bytes.
    EXPECT_EQ(files.at(1).size, 99u);
    EXPECT_EQ(files.at(1).rate, 7);
    EXPECT_EQ(files.at(1).noInSecond, 3);
    std::ofstream(dir / "broken.json") << R"({"storage": [{"files": [{"content": "none.bin"}]}]})";
    // An unreadable content file makes the whole load fail, with the reason written to `error`.
    EXPECT_FALSE(PlatformModel::load((dir / "broken.json").string(), &error).has_value());
    EXPECT_NE(error.find("cannot read content"), std::string::npos) << error;
}

}  // namespace
