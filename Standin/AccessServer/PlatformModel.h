// The video platform the stand-in access server plays: domains and the PUs
// they list, every PU with its attributes and resources, stream counts,
// logic groups, a storage catalogue per camera and GPS tracks. Tests fill one
// in code; kv-standin-access plays the demo platform or loads one from JSON.
#pragma once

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
    std::string fileSystem = "FAT32";  // the answer of its storage's file-system query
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

    const PlatformPU* findPU(const std::string& puid) const;
    const PlatformPU* devicePU() const;
    // The clip a stream of a video input plays: its own, else the input's
    // position among all video inputs, modulo the clip count (none without
    // clips or for an unknown input).
    std::optional<std::size_t> clipFor(const std::string& puid, int idx, std::size_t clipCount) const;

    // Reads the JSON form (see demo-platform.json); nothing with a reason in
    // *error when the text is not such a document.
    static std::optional<PlatformModel> fromJson(const std::string& text, std::string* error);
    static std::optional<PlatformModel> load(const std::string& path, std::string* error);
};

}  // namespace standin
