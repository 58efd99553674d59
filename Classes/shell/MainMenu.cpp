/*
 * Turns a menu-list property file into sorted menu items. The file is read whole; each top-level
 * dictionary entry that is itself a dictionary and marked visible becomes one item, its index read
 * as a number or a text. The items are then stably sorted by index.
 */
#include "Classes/shell/MainMenu.h"

#include "Classes/Categories/NumberValue.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/PropertyList.h"

#include <algorithm>
#include <cstdio>

namespace kv::shell {
namespace {

constexpr const char* kMainMenuTag = "MainMenuManager";

// A missing flag hides the item. Booleans count as they are, numbers when non-zero, and strings
// through boolValue. Any other type also hides it.
bool visible(const platform::PlistValue* value)
{
    if (!value) return false;
    if (auto b = value->boolean()) return *b;
    if (auto i = value->integer()) return *i != 0;
    if (auto r = value->real()) return *r != 0.0;
    if (const std::string* s = value->string()) return boolValue(*s);
    return false;
}

std::string textOf(const platform::PlistValue& entry, const char* key)
{
    // A missing key or a value that is not a string yields an empty text, so an item without, say,
    // a className still loads.
    const platform::PlistValue* v = entry.get(key);
    const std::string* s = v ? v->string() : nullptr;
    return s ? *s : std::string();
}

// A string index keeps its text and sorts as Text. An integer 3 becomes "3" with value 3, and a
// real 2.5 becomes "2.5" through %.15g. Any other type, or no index, leaves the item at None,
// which sorts last.
void readIndex(const platform::PlistValue* value, MainMenu& item)
{
    if (!value) return;
    if (const std::string* s = value->string()) {
        item.index = *s;
        item.indexKind = MainMenu::IndexKind::Text;
    } else if (auto i = value->integer()) {
        item.index = std::to_string(*i);
        item.indexKind = MainMenu::IndexKind::Number;
        item.indexValue = static_cast<double>(*i);
    } else if (auto r = value->real()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", *r);
        item.index = text;
        item.indexKind = MainMenu::IndexKind::Number;
        item.indexValue = *r;
    }
}

bool sortsBefore(const MainMenu& a, const MainMenu& b)
{
    // Kinds compare by their declaration order, so every Number precedes every Text and every Text
    // precedes None. Numbers compare by value, so 9 precedes 10, while the texts "10" and "9"
    // compare character by character, putting "10" first. Two None items are equal and keep their
    // key order.
    if (a.indexKind != b.indexKind) return a.indexKind < b.indexKind;
    if (a.indexKind == MainMenu::IndexKind::Number) return a.indexValue < b.indexValue;
    if (a.indexKind == MainMenu::IndexKind::Text) return a.index < b.index;
    return false;
}

} // namespace

std::vector<MainMenu> MainMenuManager::loadWithConfigPath(const std::filesystem::path& path)
{
    std::vector<MainMenu> items;
    const platform::PlistFileResult file = platform::readPropertyListFile(path);
    // Only a missing file is logged here; any other failed status returns an empty list silently.
    if (file.status == platform::PlistFileStatus::Missing) {
        platform::logWarning(kMainMenuTag, "no menu list " + path.filename().string());
        return items;
    }
    // An unreadable file is logged by the reader.
    if (file.status != platform::PlistFileStatus::Loaded) return items;
    const platform::PlistDictionary* entries = file.value.dictionary();
    // A file whose top level is not a dictionary gives no items.
    if (!entries) return items;
    for (const auto& [key, entry] : *entries) {
        if (!entry.isDictionary()) {
            platform::logWarning(kMainMenuTag, "menu item " + key + " is no dictionary; left out");
            continue;
        }
        // A hidden entry is dropped before its other fields are read, so it never reaches the
        // sort.
        if (!visible(entry.get("visible"))) continue;
        MainMenu item;
        item.key = key;
        readIndex(entry.get("index"), item);
        item.className = textOf(entry, "className");
        item.text = textOf(entry, "text");
        item.imageName = textOf(entry, "imageName");
        items.push_back(std::move(item));
    }
    // Entries come in key order, which keeps items with equal indexes in a fixed order.
    std::stable_sort(items.begin(), items.end(), sortsBefore);
    return items;
}

} // namespace kv::shell
