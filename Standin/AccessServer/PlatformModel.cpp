/*
 * Builds a PlatformModel from a JSON document with nlohmann::json and answers lookups on it.
 * modelFrom walks the top-level keys, giving absent keys defaults and throwing runtime_error on
 * wrong shapes; a wrong value type throws from json::get. fromJson catches every such exception
 * and returns nullopt with its text. load reads a file and resolves stored-file content relative
 * to that file's directory. findPU, devicePU and clipFor search the built model.
 */
#include "Standin/AccessServer/PlatformModel.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace standin {
namespace {

using nlohmann::json;

// A field that the JSON form may give as a number or a text, kept as text.
std::string textOf(const json& j, const char* key) {
    // A number becomes its JSON text, e.g. 31.5 gives "31.5"; null and absent both give "".
    if (!j.contains(key) || j[key].is_null()) {
        return {};
    }
    const json& v = j[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

template <typename T>
T valueOr(const json& j, const char* key, T fallback) {
    // Only absence falls back: a key present with null or another type makes get throw, which
    // fromJson reports.
    return j.contains(key) ? j[key].get<T>() : fallback;
}

// A list of objects under `key` (none when absent); anything else is refused.
json listOf(const json& j, const char* key) {
    // An absent key gives an empty array, so the caller's loop does nothing.
    if (!j.contains(key)) {
        return json::array();
    }
    const json& v = j[key];
    if (!v.is_array()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    }
    for (const auto& item : v) {
        if (!item.is_object()) {
            throw std::runtime_error(std::string("an entry of \"") + key + "\" is not an object");
        }
    }
    return v;
}

// Recurses into sub-domains to any depth.
PlatformDomain domainFrom(const json& j) {
    PlatformDomain d;
    d.name = valueOr<std::string>(j, "name", "");
    d.pus = valueOr<std::vector<std::string>>(j, "pus", {});
    for (const auto& sub : listOf(j, "domains")) {
        d.domains.push_back(domainFrom(sub));
    }
    return d;
}

// Recurses into child nodes; a resource's enable defaults to true.
LogicNode nodeFrom(const json& j) {
    LogicNode n;
    n.index = valueOr<uint32_t>(j, "index", 0);
    n.name = valueOr<std::string>(j, "name", "");
    for (const auto& r : listOf(j, "resources")) {
        LogicResource lr;
        lr.puid = valueOr<std::string>(r, "puid", "");
        lr.type = valueOr<std::string>(r, "type", "");
        lr.idx = valueOr<int>(r, "index", 0);
        lr.name = valueOr<std::string>(r, "name", "");
        lr.description = valueOr<std::string>(r, "description", "");
        lr.enable = valueOr<bool>(r, "enable", true);
        n.resources.push_back(lr);
    }
    for (const auto& sub : listOf(j, "nodes")) {
        n.nodes.push_back(nodeFrom(sub));
    }
    return n;
}

// Content is read as raw bytes; an unreadable file throws and fails the whole model.
std::string readContent(const std::string& dir, const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(dir) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read content " + path.string());
    }
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

PlatformModel modelFrom(const json& j, const std::string& contentDir) {
    PlatformModel m;
    m.systemName = valueOr<std::string>(j, "systemName", "");
    m.systemDescription = valueOr<std::string>(j, "systemDescription", "");
    m.devicePuid = valueOr<std::string>(j, "devicePuid", "");
    // A present but non-object domain is refused explicitly.
    if (j.contains("domain") && !j["domain"].is_object()) {
        throw std::runtime_error("\"domain\" is not an object");
    }
    m.root = domainFrom(valueOr<json>(j, "domain", json::object()));
    // The root always takes the system name, whatever name the domain object gives.
    m.root.name = m.systemName;
    for (const auto& p : listOf(j, "pus")) {
        PlatformPU pu;
        pu.puid = valueOr<std::string>(p, "puid", "");
        pu.name = valueOr<std::string>(p, "name", "");
        pu.description = valueOr<std::string>(p, "description", "");
        pu.deviceId = valueOr<std::string>(p, "deviceId", "");
        pu.model = valueOr<std::string>(p, "model", "");
        pu.type = valueOr<std::string>(p, "type", "WENC");
        pu.producerId = valueOr<std::string>(p, "producerId", "");
        pu.hardwareVersion = valueOr<std::string>(p, "hardwareVersion", "");
        pu.softwareVersion = valueOr<std::string>(p, "softwareVersion", "");
        pu.enable = valueOr<bool>(p, "enable", true);
        pu.online = valueOr<bool>(p, "online", true);
        pu.latitude = textOf(p, "latitude");
        pu.longitude = textOf(p, "longitude");
        pu.fileSystem = valueOr<std::string>(p, "fileSystem", "FAT32");
        for (const auto& r : listOf(p, "resources")) {
            PlatformResource res;
            res.type = valueOr<std::string>(r, "type", "");
            res.idx = valueOr<int>(r, "index", 0);
            res.name = valueOr<std::string>(r, "name", "");
            res.description = valueOr<std::string>(r, "description", "");
            res.enable = valueOr<bool>(r, "enable", true);
            res.streams = valueOr<int>(r, "streams", 1);
            // clip is set only when given; a non-integer value throws.
            if (r.contains("clip")) {
                res.clip = r["clip"].get<int>();
            }
            pu.resources.push_back(res);
        }
        m.pus.push_back(pu);
    }
    for (const auto& g : listOf(j, "groups")) {
        LogicGroup group;
        group.index = valueOr<uint32_t>(g, "index", 0);
        group.name = valueOr<std::string>(g, "name", "");
        for (const auto& n : listOf(g, "nodes")) {
            group.nodes.push_back(nodeFrom(n));
        }
        m.groups.push_back(group);
    }
    for (const auto& s : listOf(j, "storage")) {
        CameraStorage cs;
        cs.puid = valueOr<std::string>(s, "puid", "");
        cs.idx = valueOr<int>(s, "index", 0);
        for (const auto& f : listOf(s, "files")) {
            StoredFile file;
            const std::string type = valueOr<std::string>(f, "type", "recording");
            // Only two file types are accepted; snapshot maps to 1 and recording to 0.
            if (type != "recording" && type != "snapshot") {
                throw std::runtime_error("file type \"" + type + "\" is neither recording nor snapshot");
            }
            file.type = type == "snapshot" ? 1 : 0;
            const std::string where = valueOr<std::string>(f, "where", "platform");
            // Any place other than platform or device is refused; device sets onDevice.
            if (where != "platform" && where != "device") {
                throw std::runtime_error("file place \"" + where + "\" is neither platform nor device");
            }
            file.onDevice = where == "device";
            file.name = valueOr<std::string>(f, "name", "");
            file.path = valueOr<std::string>(f, "path", "");
            file.begin = valueOr<uint32_t>(f, "begin", 0);
            file.end = valueOr<uint32_t>(f, "end", 0);
            file.id = valueOr<std::string>(f, "id", "");
            file.reason = valueOr<std::string>(f, "reason", "");
            if (f.contains("content")) {
                file.content = readContent(contentDir, f["content"].get<std::string>());
            }
            // Without an explicit size, the size is the byte count of the loaded content, or 0
            // when there is none; an explicit size may differ from it.
            file.size = valueOr<uint32_t>(f, "size", static_cast<uint32_t>(file.content.size()));
            // Absent rate and noInSecond keep the StoredFile's own initial values.
            file.rate = valueOr<int>(f, "rate", file.rate);
            file.noInSecond = valueOr<int>(f, "noInSecond", file.noInSecond);
            cs.files.push_back(file);
        }
        m.storage.push_back(cs);
    }
    for (const auto& t : listOf(j, "gps")) {
        GpsTrack track;
        track.puid = valueOr<std::string>(t, "puid", "");
        track.idx = valueOr<int>(t, "index", 0);
        for (const auto& s : listOf(t, "samples")) {
            GpsSample sample;
            sample.utc = valueOr<uint32_t>(s, "utc", 0);
            sample.latitude = textOf(s, "latitude");
            sample.longitude = textOf(s, "longitude");
            sample.speed = textOf(s, "speed");
            sample.bearing = textOf(s, "bearing");
            sample.altitude = textOf(s, "altitude");
            track.samples.push_back(sample);
        }
        m.gps.push_back(track);
    }
    return m;
}

}  // namespace

// Linear search; with duplicate PUIDs the first one wins.
const PlatformPU* PlatformModel::findPU(const std::string& puid) const {
    for (const auto& pu : pus) {
        if (pu.puid == puid) {
            return &pu;
        }
    }
    return nullptr;
}

const PlatformPU* PlatformModel::devicePU() const {
    // An explicit devicePuid is used even when no PU has it: the result is then nullptr, with no
    // fallback.
    if (!devicePuid.empty()) {
        return findPU(devicePuid);
    }
    // Without devicePuid, the first PU whose type is not CSU is the device.
    for (const auto& pu : pus) {
        if (pu.type != "CSU") {
            return &pu;
        }
    }
    return nullptr;
}

// Counts IV resources across all PUs in order. For example, with PU A (IV 0, IV 1), PU B (IV 0)
// and two clips, B's IV 0 is at position 2 and gets clip 0. A non-negative clip overrides the
// position, so a clip of 5 gives 5 % 2 = 1.
std::optional<std::size_t> PlatformModel::clipFor(const std::string& puid, int idx, std::size_t clipCount) const {
    if (clipCount == 0) {
        return std::nullopt;
    }
    std::size_t position = 0;
    for (const auto& pu : pus) {
        for (const auto& r : pu.resources) {
            if (r.type != "IV") {
                continue;
            }
            if (pu.puid == puid && r.idx == idx) {
                // A negative clip falls back to the position.
                const std::size_t chosen = r.clip && *r.clip >= 0 ? static_cast<std::size_t>(*r.clip) : position;
                return chosen % clipCount;
            }
            ++position;
        }
    }
    return std::nullopt;
}

std::optional<PlatformModel> PlatformModel::fromJson(const std::string& text, std::string* error,
                                                     const std::string& contentDir) {
    // Parse errors, shape errors, wrong value types and unreadable content all end in the catch
    // below.
    try {
        json j = json::parse(text);
        if (!j.is_object()) {
            throw std::runtime_error("the document is not an object");
        }
        return modelFrom(j, contentDir);
    } catch (const std::exception& e) {
        if (error) {
            *error = e.what();
        }
        return std::nullopt;
    }
}

std::optional<PlatformModel> PlatformModel::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) {
            *error = "cannot read " + path;
        }
        return std::nullopt;
    }
    std::ostringstream all;
    all << in.rdbuf();
    // Content names resolve against the JSON file's directory; for a bare file name the parent
    // path is empty, so they resolve against the working directory.
    return fromJson(all.str(), error, std::filesystem::path(path).parent_path().string());
}

}  // namespace standin
