/*
 * Answers the access server's storage requests from the platform model. storageReply checks for a
 * ComReq and routes it by OptID. Transparent-channel requests carry base64 CEFS bytes to
 * cefsReply, which reads a 24-byte request and builds a binary reply: a 12-byte header,
 * fixed-length records and an optional trailer, drawn from stored files or GPS samples. Token-pair
 * requests mint two tokens, and download requests find a stored file and leave its bytes in
 * ctx.pushes under a token. A refusal still answers with the request's resource and an error code;
 * OptIDs outside this set yield nothing.
 */
#include "Standin/AccessServer/StorageReplies.h"

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/PlatformReplies.h"
#include "Standin/Common/Base64Text.h"
#include "Standin/Common/XmlScan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace standin {
namespace {

// Command words of the CEFS requests answered here; each reply header carries one of them back.
constexpr uint32_t kRecordFiles = 0x00010014;
constexpr uint32_t kPictureFiles = 0x00010024;
constexpr uint32_t kGpsData = 0x00010061;
// Bytes per record: 4+4+2+2 for a recording, 4+1+3 for a picture, and for a GPS sample 24 bytes of
// position, motion and time plus 12 flag and padding bytes.
constexpr std::size_t kRecordLen = 12;
constexpr std::size_t kPictureLen = 8;
constexpr std::size_t kGpsLen = 36;
// What the client's reply buffer holds; TooLarge sends at least this much.
constexpr std::size_t kClientReplyBuffer = 102400;
// Error code put on every refusal except a missing file, which uses the model's missingFileError.
constexpr int kRefused = 1;

// An absent attribute reads as an empty string, the same as an empty value.
std::string get(const XmlAttributes& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : xmlUnescape(it->second);
}

// Parses base 10 with strtoll, so an absent or non-numeric attribute reads as 0 and trailing text
// is ignored, e.g. "12x" gives 12.
long long integer(const XmlAttributes& a, const char* name) {
    return std::strtoll(get(a, name).c_str(), nullptr, 10);
}

// Most significant byte first, e.g. 0x00010014 becomes 00 01 00 14; the CEFS header, record and
// trailer words all use this order.
void putBe32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

void putBe16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
}

// Least significant byte first; only the GPS record body uses this order.
void putLe32(std::string& s, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// Copies the float's bit pattern, so the single-precision value is written unchanged in
// little-endian order.
void putLeFloat(std::string& s, float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    putLe32(s, bits);
}

// Reads four bytes at `at`, big-endian; the caller must make sure they exist, which cefsReply does
// by requiring exactly 24 bytes.
uint32_t be32(const std::string& s, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The device files of one kind of the cameras `cameras` accepts whose start
// lies in [begin, end], earliest first.
template <typename Accept>
std::vector<StoredFile> deviceFiles(const PlatformModel& m, const std::string& puid, int type, uint32_t begin,
                                    uint32_t end, Accept cameras) {
    std::vector<StoredFile> out;
    for (const auto& s : m.storage) {
        if (s.puid != puid || !cameras(s.idx)) {
            continue;
        }
        for (const auto& f : s.files) {
            if (f.onDevice && f.type == type && f.begin >= begin && f.begin <= end) {
                out.push_back(f);
            }
        }
    }
    // The stable sort keeps storage order among files with equal starts, so a page is cut at the
    // same place on every call.
    std::stable_sort(out.begin(), out.end(),
                     [](const StoredFile& a, const StoredFile& b) { return a.begin < b.begin; });
    return out;
}

// Header, records and trailer, with the model's faults applied.
std::string cefsMessage(const CefsSettings& cefs, uint32_t command, std::size_t recordLen, const std::string& records,
                        const std::string& trailer) {
    std::string out;
    // These faults corrupt only the header: WrongCommand answers command + 1, and
    // WrongRecordLength claims records 4 bytes longer than those written.
    putBe32(out, cefs.fault == CefsFault::WrongCommand ? command + 1 : command);
    putBe32(out, cefs.status);
    putBe32(out, static_cast<uint32_t>(cefs.fault == CefsFault::WrongRecordLength ? recordLen + 4 : recordLen));
    // A nonzero status ends the reply after the 12-byte header, so the remaining faults apply only
    // to a successful reply.
    if (cefs.status != 0) {
        return out;
    }
    out += records;
    if (cefs.fault == CefsFault::WrongTrailer) {
        // WrongTrailer swaps the real trailer, whatever its length, for zeros: 4 bytes after GPS
        // records, 6 after the others.
        out += std::string(command == kGpsData ? 4 : 6, '\0');
    } else {
        out += trailer;
    }
    // ShortReply keeps only the command and status words and drops the record length and
    // everything after it.
    if (cefs.fault == CefsFault::ShortReply) {
        out.resize(8);
    }
    return out;
}

std::string recordsReply(const PlatformModel& m, const std::string& puid, uint32_t begin, uint32_t end, int idx) {
    // Recordings are type 0 files of the single camera named by the request's index byte.
    const auto files = deviceFiles(m, puid, 0, begin, end, [idx](int i) { return i == idx; });
    // A page holds at most pageSize records, with 0 treated as 1; e.g. 5 matching files and
    // pageSize 2 give n = 2 and more = true.
    const std::size_t n = std::min(files.size(), std::max<std::size_t>(m.cefs.pageSize, 1));
    const bool more = n < files.size();
    std::string records;
    for (std::size_t i = 0; i < n; ++i) {
        putBe32(records, files[i].begin);
        putBe32(records, files[i].end);
        putBe16(records, static_cast<uint16_t>(files[i].rate));
        putBe16(records, 0);
    }
    std::string trailer;
    // recordTrailer sets the trailer's size: below 4 there is none, 4 to 7 gives only the more
    // flag, and 8 or more adds the time to continue from.
    if (m.cefs.recordTrailer >= 4) {
        putBe32(trailer, more ? 1 : 0);
    }
    if (m.cefs.recordTrailer >= 8) {
        // The continue-from time is the first unsent file's start, else one past the last sent
        // file's end, else one past the requested end; e.g. a final page whose last file ends at
        // 1000 gives 1001.
        putBe32(trailer, more ? files[n].begin : n > 0 ? files[n - 1].end + 1 : end + 1);
    }
    return cefsMessage(m.cefs, kRecordFiles, kRecordLen, records, trailer);
}

std::string picturesReply(const PlatformModel& m, const std::string& puid, uint32_t begin, uint32_t end,
                          uint32_t mask) {
    const auto files =
        deviceFiles(m, puid, 1, begin, end, [mask](int i) { return i >= 0 && (mask >> (i % 32) & 1u) != 0; });
    const std::size_t n = std::min(files.size(), std::max<std::size_t>(m.cefs.pageSize, 1));
    const bool more = n < files.size();
    std::string records;
    for (std::size_t i = 0; i < n; ++i) {
        putBe32(records, files[i].begin);
        records.push_back(static_cast<char>(files[i].noInSecond));
        records.append(3, '\0');
    }
    std::string trailer;
    // With more pictures to come the trailer is the single word 1; the end-of-list forms below
    // apply only to the last page.
    if (more) {
        putBe32(trailer, 1);
    } else if (m.cefs.pictureEnd == CefsPictureEnd::Marker) {
        putBe32(records, 0);
        putBe32(records, n > 0 ? files[n - 1].begin + 1 : end + 1);
    } else if (m.cefs.pictureEnd == CefsPictureEnd::ZeroWord) {
        putBe32(trailer, 0);
    }
    return cefsMessage(m.cefs, kPictureFiles, kPictureLen, records, trailer);
}

std::string gpsReply(const PlatformModel& m, const std::string& puid, uint32_t begin, uint32_t end) {
    std::vector<GpsSample> samples;
    // Only the PU's first GPS track is used, and its samples keep the track's order without
    // sorting.
    for (const auto& t : m.gps) {
        if (t.puid != puid) {
            continue;
        }
        for (const auto& s : t.samples) {
            if (s.utc >= begin && s.utc <= end) {
                samples.push_back(s);
            }
        }
        break;
    }
    const std::size_t n = std::min(samples.size(), std::max<std::size_t>(m.cefs.pageSize, 1));
    const bool more = n < samples.size();
    auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    std::string records;
    for (std::size_t i = 0; i < n; ++i) {
        const GpsSample& s = samples[i];
        for (const std::string* c : {&s.latitude, &s.longitude}) {
            // With gpsMillionths each coordinate is sent as its magnitude times a million,
            // rounded, e.g. "-22.5" becomes 22500000; text that does not parse reads as 0.
            if (m.cefs.gpsMillionths) {
                // Unsigned millionths: the form has no sign.
                putLe32(records, static_cast<uint32_t>(std::llround(std::fabs(number(*c)) * 1000000.0)));
            } else {
                putLeFloat(records, static_cast<float>(number(*c)));
            }
        }
        putLeFloat(records, static_cast<float>(number(s.bearing)));
        putLeFloat(records, static_cast<float>(number(s.speed)));
        putLeFloat(records, static_cast<float>(number(s.altitude)));
        putLe32(records, s.utc);
        // This flag byte tells which coordinate form the record uses: 1 for millionths, 0 for
        // floats.
        records.push_back(m.cefs.gpsMillionths ? 1 : 0);
        records.append(3, '\0');  // device bytes
        records.append(6, '\0');  // device values
        records.append(2, '\0');
    }
    std::string trailer;
    // The GPS trailer is all or nothing: with gpsTrailer 8 or more it holds the more flag and then
    // the next sample's time, or one past the requested end.
    if (m.cefs.gpsTrailer >= 8) {
        putBe32(trailer, more ? 1 : 0);
        putBe32(trailer, more ? samples[n].utc : end + 1);
    }
    return cefsMessage(m.cefs, kGpsData, kGpsLen, records, trailer);
}

ResponseResource resourceFor(const CommonRequest& q) {
    ResponseResource r;
    // Copies the request's Type, Idx and OptID, so the answer or refusal names the same resource.
    r.type = get(q.res, "Type");
    r.idx = static_cast<int>(integer(q.res, "Idx"));
    r.optId = get(q.res, "OptID");
    return r;
}

std::string answer(const ResponseResource& r) {
    return AccessServer::commonResponse(0, {r});
}

std::string refuse(ResponseResource r, int error) {
    r.error = error;
    return answer(r);
}

// The PU a request goes to: its destination, or after a login straight to a
// device (no destination) that device.
const PlatformPU* addressed(const PlatformModel& m, const std::string& destination) {
    return destination.empty() ? m.devicePU() : m.findPU(destination);
}

std::string transparenceReply(const PlatformModel& m, const CommonRequest& q, const std::string& destination) {
    ResponseResource r = resourceFor(q);
    const PlatformPU* pu = addressed(m, destination);
    auto request = base64Bytes(get(q.param, "ReqData"));
    // Refuses when no PU is addressed, the PU's file system is not CEFS, or ReqData is not valid
    // base64.
    if (!pu || pu->fileSystem != "CEFS" || !request) {
        return refuse(r, kRefused);
    }
    auto reply = cefsReply(m, pu->puid, *request);
    if (!reply) {
        return refuse(r, kRefused);
    }
    std::string data;
    // These faults spoil the encoded payload, not the CEFS bytes. EmptyData sends an empty RspData
    // and BadBase64 wraps the text in asterisks. TooLarge zero-pads the reply to at least the
    // client's buffer, e.g. a 60-byte reply becomes 102400 bytes before encoding.
    switch (m.cefs.fault) {
    case CefsFault::EmptyData: break;
    case CefsFault::BadBase64: data = "*" + base64Text(*reply) + "*"; break;
    case CefsFault::TooLarge:
        reply->resize(std::max(reply->size(), kClientReplyBuffer), '\0');
        data = base64Text(*reply);
        break;
    default: data = base64Text(*reply); break;
    }
    r.param = {{"RspData", data}};
    return answer(r);
}

// The bytes of a file from "Offset", "Length" of them (-1: to the end);
// nothing for an offset below 0 or a length below -1.
std::optional<std::string> slice(const std::string& content, const CommonRequest& q) {
    // Absent values read as 0, so a missing Offset starts at the first byte.
    const long long offset = integer(q.param, "Offset");
    const long long length = integer(q.param, "Length");
    if (offset < 0 || length < -1) {
        return std::nullopt;
    }
    // An offset at or past the end gives an empty slice, not a refusal. A length reaching past the
    // end is clipped by substr, e.g. 10 bytes with Offset 4 and Length 100 give the last 6.
    if (static_cast<unsigned long long>(offset) >= content.size()) {
        return std::string();
    }
    return content.substr(static_cast<std::size_t>(offset),
                          length < 0 ? std::string::npos : static_cast<std::size_t>(length));
}

// A file of the storage a FAT32 or platform download names by path and name.
const StoredFile* namedFile(const PlatformModel& m, const std::string& destination, bool platformStorage,
                            const std::string& name) {
    // Platform storage searches every storage for files not on a device; device storage searches
    // only the storage of the named PU, and only its on-device files.
    for (const auto& s : m.storage) {
        if (!platformStorage && s.puid != destination) {
            continue;
        }
        for (const auto& f : s.files) {
            // Name must equal path and name joined with no separator; the first match wins.
            if (f.onDevice != platformStorage && f.path + f.name == name) {
                return &f;
            }
        }
    }
    return nullptr;
}

// A CEFS snapshot of a camera by its capture time and number within the second.
const StoredFile* cefsSnapshot(const PlatformModel& m, const std::string& puid, const CommonRequest& q) {
    // Absent parameters read as 0, so such a request matches only a file with camera 0, time 0 and
    // number 0.
    const long long idx = integer(q.param, "ResIdx");
    const long long time = integer(q.param, "Time");
    const long long number = integer(q.param, "NoInSecond");
    for (const auto& s : m.storage) {
        if (s.puid != puid || s.idx != idx) {
            continue;
        }
        for (const auto& f : s.files) {
            if (f.onDevice && f.type == 1 && f.begin == time && f.noInSecond == number) {
                return &f;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> cefsReply(const PlatformModel& model, const std::string& puid, const std::string& request) {
    // The request is exactly 24 bytes: the command word at 0, begin and end times at 4 and 8, the
    // picture camera mask at 12, and the recording camera index in byte 20.
    if (request.size() != 24) {
        return std::nullopt;
    }
    const uint32_t command = be32(request, 0);
    const uint32_t begin = be32(request, 4);
    const uint32_t end = be32(request, 8);
    switch (command) {
    case kRecordFiles: return recordsReply(model, puid, begin, end, static_cast<uint8_t>(request[20]));
    case kPictureFiles: return picturesReply(model, puid, begin, end, be32(request, 12));
    case kGpsData: return gpsReply(model, puid, begin, end);
    default: return std::nullopt;
    }
}

std::optional<std::string> storageReply(const PlatformModel& m, const std::string& text, const std::string& destination,
                                        StorageContext& ctx) {
    // A substring test skips parsing for anything that is not a ComReq.
    if (text.find("Type=\"ComReq\"") == std::string::npos) {
        return std::nullopt;
    }
    const CommonRequest q = readCommonRequest(text);
    const std::string optId = get(q.res, "OptID");
    ResponseResource r = resourceFor(q);

    // The transparent channel is handled first and needs neither a relay nor a token.
    if (optId == "CTL_SG_TransparenceCom") {
        return transparenceReply(m, q, destination);
    }
    if (optId == "C_SCHEDULER_RequestTokenPair") {
        // A relay port of 0 means no relay is set, so token pairs and pull downloads are refused.
        if (ctx.relayPort == 0) {
            return refuse(r, kRefused);
        }
        r.param = {{"IP", ctx.relayAddress},
                   {"Port", std::to_string(ctx.relayPort)},
                   {"Token1", ctx.newToken()},
                   {"Token2", ctx.newToken()}};
        return answer(r);
    }
    const bool platformFile = optId == "CTL_SC_DownLoadFile";
    const bool deviceFile = optId == "CTL_SG_FAT32DownLoadFile_PushMode";
    const bool cefsPush = optId == "CTL_SG_CEFSDownLoadSnapshot_PushMode";
    const bool cefsPull = optId == "CTL_SG_CEFSDownLoadSnapshot_PullMode";
    // Any other OptID is not a storage request, so the caller gets nothing rather than a refusal.
    if (!platformFile && !deviceFile && !cefsPush && !cefsPull) {
        return std::nullopt;
    }
    const PlatformPU* pu = addressed(m, destination);
    if (!pu) {
        return refuse(r, kRefused);
    }
    std::string token;
    if (cefsPull) {
        if (ctx.relayPort == 0) {
            return refuse(r, kRefused);
        }
    } else {
        // A push goes to the relay of a token pair this platform handed out.
        token = get(q.param, "Token");
        if (!ctx.issued(token)) {
            return refuse(r, kRefused);
        }
    }
    std::optional<std::string> bytes;
    if (platformFile || deviceFile) {
        // Only a PU of type CSU serves platform downloads; the file is then looked up in platform
        // storage, whichever PU was addressed.
        if (platformFile && pu->type != "CSU") {
            return refuse(r, kRefused);
        }
        const StoredFile* f = namedFile(m, pu->puid, platformFile, get(q.param, "Name"));
        if (!f) {
            // A missing file answers with the model's own error code instead of kRefused.
            return refuse(r, m.missingFileError);
        }
        bytes = slice(f->content, q);
        if (!bytes) {
            return refuse(r, kRefused);
        }
    } else {
        if (pu->fileSystem != "CEFS") {
            return refuse(r, kRefused);
        }
        const StoredFile* f = cefsSnapshot(m, pu->puid, q);
        if (!f) {
            return refuse(r, m.missingFileError);
        }
        // A snapshot is sent whole; Offset and Length are not read.
        bytes = f->content;
    }
    // The pull token is minted only after the file is found, so a refused request uses none; the
    // answer tells the client which relay and token to fetch with.
    if (cefsPull) {
        token = ctx.newToken();
        r.param = {{"IP", ctx.relayAddress}, {"Port", std::to_string(ctx.relayPort)}, {"Token", token}};
    }
    // Left in ctx.pushes for the caller: the request's own token in push mode, the new one in pull
    // mode.
    ctx.pushes.emplace_back(token, std::move(*bytes));
    return answer(r);
}

}  // namespace standin
