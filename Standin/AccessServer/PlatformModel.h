// The video platform the stand-in access server plays: domains and the PUs
// they list, every PU with its attributes and resources, stream counts,
// logic groups, a storage catalogue per camera (with the files' bytes, which
// downloads send), GPS tracks, and how its CEFS devices answer. Tests fill
// one in code; kv-standin-access plays the demo platform or loads one from
// JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct PlatformResource {
    std::string type;  // "IV", "IA", "OA", "PTZ", "SG", "SC", "GPS", ...
    int idx = 0;
    std::string name;
    std::string description;
    bool enable = true;
    int streams = 1;          // video inputs: the supported stream count
    std::optional<int> clip;  // video inputs: which relay clip a stream of it plays
};

struct PlatformPU {
    std::string puid;
    std::string name;
    std::string description;
    std::string deviceId;
    std::string model;
    std::string type = "WENC";  // "WENC", "ENC", "CSU" (the platform's storage unit), ...
    std::string producerId;
    std::string hardwareVersion;
    std::string softwareVersion;
    bool enable = true;
    bool online = true;
    std::string latitude;  // sent as they stand; empty allowed
    std::string longitude;
    // The answer of its storage's file-system query; a "CEFS" device lists
    // its own files through the transparent channel.
    std::string fileSystem = "FAT32";
    std::vector<PlatformResource> resources;
};

// A domain and the PUs it lists (by PUID, in list order).
struct PlatformDomain {
    std::string name;
    std::vector<std::string> pus;
    std::vector<PlatformDomain> domains;
};

struct StoredFile {
    int type = 0;           // 0 recording, 1 snapshot
    bool onDevice = false;  // on the device's own storage, else the platform's
    std::string name;
    std::string path;
    uint32_t begin = 0;  // seconds since 1970
    uint32_t end = 0;
    uint32_t size = 0;
    std::string id;
    std::string reason;
    std::string content;  // the file's bytes, as a download sends them
    int rate = 512;       // CEFS recordings: the rate word of the list record
    int noInSecond = 0;   // CEFS snapshots: the number within the second
};

// The files of one camera.
struct CameraStorage {
    std::string puid;
    int idx = 0;
    std::vector<StoredFile> files;
};

struct GpsSample {
    uint32_t utc = 0;
    // Numbers as texts, sent as they stand.
    std::string latitude;
    std::string longitude;
    std::string speed;
    std::string bearing;
    std::string altitude;
};

struct GpsTrack {
    std::string puid;
    int idx = 0;
    std::vector<GpsSample> samples;
};

struct LogicResource {
    std::string puid;
    std::string type;
    int idx = 0;
    std::string name;
    std::string description;
    bool enable = true;
};

struct LogicNode {
    uint32_t index = 0;
    std::string name;
    std::vector<LogicResource> resources;
    std::vector<LogicNode> nodes;
};

struct LogicGroup {
    uint32_t index = 0;
    std::string name;
    std::vector<LogicNode> nodes;
};

// Malformed CEFS replies on demand.
enum class CefsFault {
    None,
    WrongCommand,       // the header names another command
    WrongRecordLength,  // the header's record length is 4 more than the records'
    WrongTrailer,       // a trailer of a size the command never has (6 bytes; GPS: 4)
    ShortReply,         // 8 bytes, less than a header
    EmptyData,          // "RspData" empty
    BadBase64,          // "RspData" that is not Base64
    TooLarge,           // "RspData" decoding to 102,400 bytes or more
};

// How the last page of a CEFS snapshot list ends.
enum class CefsPictureEnd {
    Marker,    // a record of time 0 holding the next start
    ZeroWord,  // a 4-byte trailer holding 0
    Nothing,   // no trailer at all
};

// How the CEFS devices answer their lists.
struct CefsSettings {
    std::size_t pageSize = 100;  // records per reply
    // Recordings: 8 (the continuation word and the next start), 4 (the word
    // only) or 0 trailer bytes. GPS: 8 or 0.
    std::size_t recordTrailer = 8;
    std::size_t gpsTrailer = 8;
    CefsPictureEnd pictureEnd = CefsPictureEnd::Marker;
    uint32_t status = 0;        // the status word of every reply
    bool gpsMillionths = true;  // coordinates as millionths of a degree, else floats
    CefsFault fault = CefsFault::None;
};

// Malformed replies on demand.
struct PlatformFaults {
    bool noDomainRoadSets = false;  // the domain query's reply lacks "DomainRoadSets"
    bool emptyRoadParts = false;    // roads "", "a..b", ".c", "d." join the good ones
    bool unaskedPuid = false;       // the resource query's reply names a PU not asked for
    bool misnamedChildren = false;  // children named other than the reply's kind, beside the good ones
    bool noResultElement = false;   // common replies from the model carry no "Res"
};

struct PlatformModel {
    std::string systemName;
    std::string systemDescription;
    // The root domain (its name is the system name) with the PUs it lists.
    PlatformDomain root;
    std::vector<PlatformPU> pus;
    std::vector<LogicGroup> groups;
    std::vector<CameraStorage> storage;
    std::vector<GpsTrack> gps;
    // The PU that answers after a login straight to a device; empty: the
    // first PU whose type is not "CSU".
    std::string devicePuid;
    PlatformFaults faults;
    CefsSettings cefs;
    // The result error of a download request for a file the storage does not hold.
    int missingFileError = 2;

    const PlatformPU* findPU(const std::string& puid) const;
    const PlatformPU* devicePU() const;
    // The clip a stream of a video input plays: its own, else the input's
    // position among all video inputs, modulo the clip count (none without
    // clips or for an unknown input).
    std::optional<std::size_t> clipFor(const std::string& puid, int idx, std::size_t clipCount) const;

    // Reads the JSON form (see demo-platform.json); nothing with a reason in
    // *error when the text is not such a document. A stored file's "content"
    // names the file holding its bytes, relative to contentDir (load: the
    // document's folder); its size is theirs unless "size" says otherwise.
    static std::optional<PlatformModel> fromJson(const std::string& text, std::string* error,
                                                 const std::string& contentDir = "");
    static std::optional<PlatformModel> load(const std::string& path, std::string* error);
};

}  // namespace standin
