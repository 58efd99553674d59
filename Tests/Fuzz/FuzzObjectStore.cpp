// The object store opening a file it did not write ("Kinderview.sqlite" from another
// program, or damaged): it opens it (migrating an older layout) or refuses it, and
// what it opens reads back every record of every entity with all their values.
//
// KV_FUZZ_SEED=FILE writes a store of the current model with one record of each
// entity to FILE: the seed of this target's corpus.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "Classes/model/KinderviewStore.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/ObjectStore.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::quietLog();
    if (const char* seed = std::getenv("KV_FUZZ_SEED")) {
        std::error_code ec;
        fs::remove(seed, ec);
        const auto model = kv::model::kinderviewModel();
        auto opened = platform::ObjectStore::open(seed, model);
        if (!opened.store) std::abort();
        opened.store->saveAndWait([&](platform::ObjectContext& ctx) {
            for (const auto& entity : model->entities) {
                auto row = ctx.insert(entity.name);
                for (const auto& attribute : entity.attributes) {
                    if (attribute.type == platform::AttributeType::Text) row->setText(attribute.name, "x");
                }
            }
            return true;
        });
        opened.store->close();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path file = kvfuzz::tempDir() / "Kinderview.sqlite";
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
    kvfuzz::writeFile(file, kvfuzz::text(data, size));

    const auto model = kv::model::kinderviewModel();
    auto opened = platform::ObjectStore::open(file, model);
    if (!opened.store) return 0;
    platform::ObjectContext& ctx = opened.store->mainContext();
    for (const auto& entity : model->entities) {
        ctx.count(entity.name);
        auto rows = ctx.fetch(platform::FetchRequest(entity.name, {}, {}, 0, 50));
        if (!rows) continue;
        for (const auto& row : *rows) {
            for (const auto& attribute : entity.attributes) row->value(attribute.name);
            for (const auto& relationship : entity.relationships) {
                if (relationship.toMany)
                    row->objects(relationship.name);
                else
                    row->object(relationship.name);
            }
        }
    }
    opened.store->close();
    return 0;
}
