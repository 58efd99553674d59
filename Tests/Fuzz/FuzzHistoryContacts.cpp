// The conversation index files ("HistoryContacts" for private conversations,
// "GroupHistoryMsg" for class groups, in the documents folder) as the conversation list
// and the chat poll read and update them. The first byte's low bit picks the file the
// rest of the input becomes; the other file is absent. Then both are queried, each time
// is read as the conversation list shows it, the unread flag is read, the first
// conversation is marked read and gets a new message. An update may not lose a
// conversation the file held.
//
// KV_FUZZ_SEED=FOLDER writes indexes made by the updates themselves into FOLDER.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/model/HistoryContacts.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/Paths.h"

namespace fs = std::filesystem;
using kv::model::HistoryContacts;

namespace {

std::set<std::string> keys(bool group)
{
    std::set<std::string> out;
    for (const kv::model::PersonInfo& p : HistoryContacts::QueryHistoryContacts(group)) out.insert(p.index.value_or(""));
    return out;
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeSeeds(const fs::path& folder)
{
    fs::create_directories(folder);
    HistoryContacts::removeHistoryFiles();
    kv::model::PersonInfo teacher;
    teacher.index = "1043";
    teacher.name = "王老师";
    teacher.avatarUrl = "http://127.0.0.1/avatar/1043.jpg";
    HistoryContacts::updateHistoryContact(std::string("明天见"), "2024-05-06 09:30:00", teacher, false);
    kv::model::PersonInfo parent;
    parent.index = "77";
    parent.name = "Li";
    HistoryContacts::updateHistoryContact(std::string("ok"), "2024-05-06 10:00:00", parent, true);
    HistoryContacts::updateHistoryContact(std::nullopt, "", parent, false);
    HistoryContacts::updateGroupMsg(std::string("hello class"), "2024-05-07 08:00:00", std::string("Wang"), "12", false);
    HistoryContacts::updateGroupMsg(std::string("second"), "2024-05-07 08:01:00", std::nullopt, "13", true);
    HistoryContacts::waitForWrites();
    kvfuzz::writeFile(folder / "private", std::string(1, '\0') + fileBytes(HistoryContacts::filePath(false)));
    kvfuzz::writeFile(folder / "group", std::string(1, '\1') + fileBytes(HistoryContacts::filePath(true)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::privateDataRoot();
    std::error_code ec;
    fs::create_directories(platform::Paths::documentsDir(), ec);
    if (const char* seed = std::getenv("KV_FUZZ_SEED")) writeSeeds(seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::Pieces in(data, size);
    const bool group = (in.byte() & 1) != 0;
    HistoryContacts::removeHistoryFiles();
    kvfuzz::writeFile(HistoryContacts::filePath(group), in.rest());

    const std::vector<kv::model::PersonInfo> before = HistoryContacts::QueryHistoryContacts(group);
    HistoryContacts::QueryHistoryContacts(!group);
    HistoryContacts::getUnReadMsgCunt();
    // Each message time as the conversation list shows it; one beyond the clock shows none.
    for (const kv::model::PersonInfo& p : before) {
        if (!p.dateTime)
            continue;
        if (const std::optional<kv::Date> at = kv::dateFromSecondsText(*p.dateTime))
            kv::stringFromDateFormat(*at, "MM-dd HH:mm");
    }

    kv::model::PersonInfo person;
    person.index = before.empty() ? std::string("1") : before.front().index.value_or("");
    person.name = std::string("n");
    HistoryContacts::setMsgReadAboutPerson(person, group);
    if (group)
        HistoryContacts::updateGroupMsg(std::string("m"), "2024-01-01 00:00:00", person.name, *person.index, false);
    else
        HistoryContacts::updateHistoryContact(std::string("m"), "2024-01-01 00:00:00", person, false);

    // Every conversation the file held is still there, and the updated one counts one
    // unread message (it was marked read just before).
    const std::set<std::string> after = keys(group);
    for (const kv::model::PersonInfo& p : before)
        if (!after.count(p.index.value_or(""))) std::abort();
    for (const kv::model::PersonInfo& p : HistoryContacts::QueryHistoryContacts(group)) {
        if (p.index != person.index) continue;
        if (p.unReadMsgCount != 1 || p.lastMessage != std::string("m")) std::abort();
    }
    return 0;
}
