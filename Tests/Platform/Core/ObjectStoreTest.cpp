// The object store on temporary files: defaults, relationships, archived lists,
// conditions and sorts, deletes, units of work, the fetched list, versions and files
// that are not stores.
#include "Platform/Core/ObjectStore.h"
#include "Platform/Core/FetchedResultsController.h"
#include "Platform/Core/MainQueue.h"
#include "TempDir.h"
#include "Tests/Support/ScopedUmask.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace platform;

std::shared_ptr<ObjectModel> notesModel(std::int32_t version = 1)
{
    auto m = std::make_shared<ObjectModel>();
    m->version = version;
    EntityDescription topic{"Topic", {}, {}};
    topic.attributes = {{"index", AttributeType::Integer, {}, true},
                        {"title", AttributeType::Text, {}, false},
                        {"photos", AttributeType::ArchivedList, {}, false},
                        {"available", AttributeType::Boolean, StoreValue(true), false},
                        {"liked", AttributeType::Boolean, StoreValue(false), false}};
    topic.relationships = {{"author", "Person", false, "", DeleteRule::Nullify},
                           {"notes", "Note", true, "topic", DeleteRule::Cascade}};
    EntityDescription person{"Person", {}, {}};
    person.attributes = {{"index", AttributeType::Integer, {}, true}, {"name", AttributeType::Text, {}, false}};
    EntityDescription note{"Note", {}, {}};
    note.attributes = {{"index", AttributeType::Integer, {}, true}, {"text", AttributeType::Text, {}, false}};
    note.relationships = {{"topic", "Topic", false, "notes", DeleteRule::Nullify}};
    m->entities = {topic, person, note};
    return m;
}

// Reads the whole file as raw bytes, so a refused open can be checked for having left the file
// unchanged.
std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Maps rows to their "index" values, keeping row order, so expectations can be written as plain
// number lists.
std::vector<std::int64_t> indexes(const std::vector<ObjectRef>& rows)
{
    std::vector<std::int64_t> out;
    for (const auto& r : rows)
        out.push_back(r->integer("index"));
    return out;
}

class ObjectStoreTest : public ::testing::Test {
protected:
    // Resets the main queue and binds this thread as main. Change reports from the store then run
    // only when this thread drains the queue with runUntilIdle or runUntil.
    void SetUp() override
    {
        MainQueue::resetForTesting();
        MainQueue::bindToCurrentThread();
        file = dir.path() / "Store.sqlite";
    }
    // Resets again so that no queued report leaks into the next test.
    void TearDown() override { MainQueue::resetForTesting(); }

    // On failure the EXPECT records the message but does not stop the test, and null is returned.
    // Callers that need the store check it themselves.
    std::shared_ptr<ObjectStore> open(std::shared_ptr<ObjectModel> model = notesModel())
    {
        auto opened = ObjectStore::open(file, model);
        EXPECT_TRUE(opened.status.ok()) << opened.status.message;
        return opened.store;
    }

    // Topics with these indexes and titles "T<index>".
    void addTopics(ObjectStore& store, std::initializer_list<int> list)
    {
        // ASSERT_TRUE in a void helper returns only from the helper, not from the calling test.
        ASSERT_TRUE(store
                        .saveAndWait([&](ObjectContext& ctx) {
                            for (int i : list) {
                                auto t = ctx.insert("Topic");
                                t->setInteger("index", i);
                                t->setText("title", "T" + std::to_string(i));
                            }
                            return true;
                        })
                        .ok());
    }

    TempDir dir;
    // This defaults to Store.sqlite in the temporary folder. A test may point it elsewhere before
    // calling open().
    std::filesystem::path file;
};

TEST_F(ObjectStoreTest, InsertTakesTheDefaultsAndNewFilesAreTheOwnersAlone)
{
    auto store = open();
    addTopics(*store, {1});
    auto rows = store->mainContext().fetch({"Topic"});
    ASSERT_TRUE(rows && rows->size() == 1u);
    const auto& t = rows->front();
    EXPECT_TRUE(t->boolean("available"));
    EXPECT_FALSE(t->boolean("liked"));
    // "liked" was written as false from its default rather than left null. "photos" has no default
    // and reads as null.
    EXPECT_FALSE(t->value("liked").isNull());
    EXPECT_TRUE(t->value("photos").isNull());
    EXPECT_EQ(t->text("title"), "T1");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, which must be read and write for the owner
    // and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ObjectStoreTest, MissingFoldersOfTheFileAreMadeForTheOwnerAlone)
{
    // Under umask 022 a plain mkdir would give 0755. Expecting 0700 shows that the store sets the
    // folder's mode itself.
    kvtest::ScopedUmask mask(022);
    file = dir.path() / "Documents" / "Store.sqlite";
    ASSERT_NE(open(), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "Documents").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ObjectStoreTest, RelationshipsWithTheirInverse)
{
    auto store = open();
    ASSERT_TRUE(store
                    ->saveAndWait([](ObjectContext& ctx) {
                        auto t = ctx.insert("Topic");
                        t->setInteger("index", 7);
                        auto p = ctx.insert("Person");
                        p->setText("name", "Li");
                        t->setObject("author", p);
                        for (int i : {1, 2}) {
                            auto n = ctx.insert("Note");
                            n->setInteger("index", i);
                            t->addObject("notes", n);
                        }
                        // Read back inside the unit, before anything is committed.
                        return t->objects("notes").size() == 2u && t->object("author") == p;
                    })
                    .ok());
    auto& main = store->mainContext();
    auto topic = main.first("Topic", "index", 7);
    ASSERT_TRUE(topic);
    ASSERT_TRUE(topic->object("author"));
    EXPECT_EQ(topic->object("author")->text("name"), "Li");
    EXPECT_EQ(indexes(topic->objects("notes")), (std::vector<std::int64_t>{1, 2}));
    auto note = main.first("Note", "index", 2);
    ASSERT_TRUE(note && note->object("topic"));
    EXPECT_EQ(note->object("topic")->integer("index"), 7);

    // A note moved to another topic leaves the first one; the same record in another
    // context is found by its identifier.
    ASSERT_TRUE(store
                    ->saveAndWait([&](ObjectContext& ctx) {
                        auto other = ctx.insert("Topic");
                        other->setInteger("index", 8);
                        // Maps the main-context note to this unit's own object for the same
                        // record, which must be a different pointer.
                        auto n = ctx.objectInContext(note);
                        // The note is added on the to-many side only. The checks below show that
                        // the inverse link moves it off topic 7.
                        return n && n != note && other->addObject("notes", n);
                    })
                    .ok());
    EXPECT_EQ(indexes(main.first("Topic", "index", 7)->objects("notes")), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(indexes(main.first("Topic", "index", 8)->objects("notes")), (std::vector<std::int64_t>{2}));

    // Deleting a topic takes its notes (cascade) and clears nothing else.
    ASSERT_TRUE(store
                    ->saveAndWait(
                        [](ObjectContext& ctx) { return ctx.deleteWhere("Topic", Predicate::equal("index", 7)) == 1; })
                    .ok());
    // Note 1 went with topic 7 by cascade and note 2 stays on topic 8. The person survives because
    // the author link is Nullify.
    EXPECT_EQ(main.count("Note"), 1);
    EXPECT_EQ(main.count("Person"), 1);
}

TEST_F(ObjectStoreTest, ArchivedListsKeepEveryItem)
{
    // The cases are an empty list; a non-ASCII item, a URL and an empty string; and an item with
    // an embedded NUL next to a 70000-byte item.
    const std::vector<StoreValue::List> cases = {
        {},
        {"宝宝的照片", "http://example.invalid/a%20b.jpg", ""},
        {std::string("\0\x89PNG\r\n", 7), std::string(70000, 'x')},
    };
    auto store = open();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(store
                        ->saveAndWait([&](ObjectContext& ctx) {
                            auto t = ctx.insert("Topic");
                            t->setInteger("index", static_cast<int>(i));
                            return t->setList("photos", cases[i]);
                        })
                        .ok());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto t = store->mainContext().first("Topic", "index", static_cast<int>(i));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->list("photos"), cases[i]) << i;
        // Even the empty list reads back as a stored value, not as null.
        EXPECT_FALSE(t->value("photos").isNull()) << i;
    }
    // Round-trips the encoder and decoder directly, without the store.
    EXPECT_EQ(decodeArchivedList(encodeArchivedList(cases[1])), cases[1]);
}

TEST_F(ObjectStoreTest, DamagedListsAreRefusedNotRead)
{
    // The first case is a valid encoding of two items. Each other case truncates, extends or
    // replaces it, and decoding must return no value for all of them.
    const std::string good = encodeArchivedList({"ab", "c"});
    struct Case {
        std::string bytes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {good, true},
        {good.substr(0, good.size() - 1), false},                   // cut short
        {good + "x", false},                                        // bytes left over
        {"KVL1\xff\xff\xff\x7f", false},                            // a count no file can hold
        {std::string("KVL1\x01\0\0\0\xff\xff\xff\xff", 12), false}, // a length past the end
        {"XXXX\0\0\0\0", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeArchivedList(c.bytes).has_value(), c.ok) << c.bytes.size();
}

TEST_F(ObjectStoreTest, AndOrConditionsWithSortAndOffset)
{
    auto store = open();
    // Indexes are inserted out of order, so each case's sort, not insertion order, decides the
    // result.
    addTopics(*store, {5, 1, 9, 3, 7});
    ASSERT_TRUE(store
                    ->saveAndWait([](ObjectContext& ctx) {
                        auto nine = ctx.first("Topic", "index", 9);
                        return nine && nine->setBoolean("liked", true);
                    })
                    .ok());
    auto& main = store->mainContext();
    struct Case {
        Predicate where;
        bool ascending;
        std::int64_t offset;
        std::vector<std::int64_t> expected;
    };
    // Traces: case 2 matches index 1 and liked index 9, descending gives {9,1}. Case 3 matches 1
    // and 3 (below 4) and 9 (above 8), all available by default. Case 4: text "5" matches integer
    // 5 and "-1" matches nothing. Case 5 has no condition, descending 9,7,5,3,1 with offset 2
    // gives {5,3,1}. Case 6: "5 OR 1=1" is one text value and matches nothing.
    const std::vector<Case> cases = {
        {Predicate::greater("index", 2) && Predicate::lessOrEqual("index", 7), true, 0, {3, 5, 7}},
        {Predicate::equal("index", 1) || Predicate::equal("liked", true), false, 0, {9, 1}},
        {(Predicate::less("index", 4) || Predicate::greater("index", 8)) && Predicate::equal("available", true),
         true,
         0,
         {1, 3, 9}},
        {Predicate::anyOf({Predicate::equal("index", "-1"), Predicate::equal("index", "5")}), true, 0, {5}},
        {Predicate(), false, 2, {5, 3, 1}},
        {Predicate::equal("index", "5 OR 1=1"), true, 0, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The fields in order are entity, condition, a sort list on index, and the offset.
        FetchRequest r{"Topic", cases[i].where, {{"index", cases[i].ascending}}, cases[i].offset, 0};
        auto rows = main.fetch(r);
        ASSERT_TRUE(rows) << i;
        EXPECT_EQ(indexes(*rows), cases[i].expected) << i;
    }
    // Indexes 5, 7 and 9 are at least 5, which gives 3.
    EXPECT_EQ(main.count("Topic", Predicate::greaterOrEqual("index", 5)), 3);
    // A condition on a key the entity does not have is refused, not guessed at.
    EXPECT_FALSE(main.fetch({"Topic", Predicate::equal("nothing", 1)}));
    EXPECT_EQ(main.lastError().error, StoreError::BadRequest);
    // A negative offset is refused rather than treated as zero.
    EXPECT_FALSE(main.fetch({"Topic", {}, {}, -1, 0}));
}

TEST_F(ObjectStoreTest, QuotesInValuesStayData)
{
    auto store = open();
    // A title containing quote characters must be stored and compared as literal text.
    const std::string evil = "x' OR '1'='1";
    ASSERT_TRUE(store
                    ->saveAndWait([&](ObjectContext& ctx) {
                        for (const std::string title : {std::string("plain"), evil}) {
                            auto t = ctx.insert("Topic");
                            t->setText("title", title);
                        }
                        return true;
                    })
                    .ok());
    auto& main = store->mainContext();
    auto rows = main.fetch({"Topic", Predicate::equal("title", evil)});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front()->text("title"), evil);
    // A prefix of the quoted title must not match.
    EXPECT_EQ(main.count("Topic", Predicate::equal("title", "x")), 0);
    ASSERT_TRUE(store
                    ->saveAndWait([&](ObjectContext& ctx) {
                        // No title equals this text, so nothing is deleted and the unit's check of
                        // 0 holds.
                        return ctx.deleteWhere("Topic", Predicate::equal("title", "' OR 1=1 --")) == 0;
                    })
                    .ok());
    EXPECT_EQ(main.count("Topic"), 2);
}

TEST_F(ObjectStoreTest, DeleteByConditionAndCountsInsideAUnit)
{
    auto store = open();
    addTopics(*store, {1, 2, 3, 4});
    ASSERT_TRUE(store
                    ->saveAndWait([](ObjectContext& ctx) {
                        // A count inside the unit sees the rows committed by addTopics.
                        if (ctx.count("Topic") != 4)
                            return false;
                        ctx.insert("Topic")->setInteger("index", 5);
                        if (ctx.count("Topic") != 5) // its own insert counts
                            return false;
                        // Deletes indexes 1 and 2, so 3, 4 and 5 remain for the count below.
                        if (ctx.deleteWhere("Topic", Predicate::lessOrEqual("index", 2)) != 2)
                            return false;
                        return ctx.count("Topic") == 3;
                    })
                    .ok());
    auto rows = store->mainContext().fetch({"Topic", {}, {{"index", true}}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(indexes(*rows), (std::vector<std::int64_t>{3, 4, 5}));
}

TEST_F(ObjectStoreTest, AUnitSurvivesReopeningAndAFailedOneLeavesNothing)
{
    {
        auto store = open();
        addTopics(*store, {1, 2});
        // Fails half-way: the first insert went into the transaction, the second change
        // is of the wrong type.
        const auto failed = store->saveAndWait([](ObjectContext& ctx) {
            ctx.insert("Topic")->setInteger("index", 3);
            // This intermediate save does not make the insert durable. The unit's later failure
            // undoes the insert of 3 and the delete of 1 together.
            ctx.save();
            ctx.deleteWhere("Topic", Predicate::equal("index", 1));
            // The fetch of an unknown entity fails, so the unit reports BadRequest rather than the
            // plain Failed seen at 414.
            return ctx.fetch({"Nothing"}).has_value();
        });
        EXPECT_EQ(failed.error, StoreError::BadRequest);
        const auto thrown = store->saveAndWait([](ObjectContext& ctx) -> bool {
            ctx.insert("Topic")->setInteger("index", 4);
            ctx.save();
            // The thrown exception is reported as Failed, and the insert of 4 is not kept.
            throw std::runtime_error("boom");
        });
        EXPECT_EQ(thrown.error, StoreError::Failed);
        EXPECT_EQ(store
                      ->saveAndWait([](ObjectContext& ctx) {
                          ctx.insert("Topic");
                          return false;
                      })
                      .error,
                  StoreError::Failed);
        // A unit cannot start inside another.
        EXPECT_TRUE(store
                        ->saveAndWait([&](ObjectContext&) {
                            // The inner call on the same thread must report Nested, after which
                            // the outer unit succeeds.
                            return store->saveAndWait([](ObjectContext&) { return true; }).error == StoreError::Nested;
                        })
                        .ok());
    }
    // Reopening shows that only the first unit's rows survived the failed, thrown and refused
    // units.
    auto store = open();
    auto rows = store->mainContext().fetch({"Topic", {}, {{"index", true}}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(indexes(*rows), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ObjectStoreTest, MainContextOnlyReads)
{
    auto store = open();
    addTopics(*store, {1});
    auto& main = store->mainContext();
    // The main context refuses writes: insert returns null and the context's last error becomes
    // ReadOnly.
    EXPECT_FALSE(main.insert("Topic"));
    EXPECT_EQ(main.lastError().error, StoreError::ReadOnly);
    EXPECT_FALSE(main.deleteWhere("Topic", {}));
    auto t = main.first("Topic", "index", 1);
    ASSERT_TRUE(t);
    // A setter on a main-context object returns false, and the stored title stays T1.
    EXPECT_FALSE(t->setText("title", "changed"));
    EXPECT_EQ(main.first("Topic", "index", 1)->text("title"), "T1");
    // An object kept past its unit cannot change any more.
    ObjectRef kept;
    store->saveAndWait([&](ObjectContext& ctx) {
        kept = ctx.first("Topic", "index", 1);
        return true;
    });
    ASSERT_TRUE(kept);
    // The object's unit has finished, so the setter is refused and the value is unchanged.
    EXPECT_FALSE(kept->setText("title", "late"));
    EXPECT_EQ(kept->text("title"), "T1");
}

TEST_F(ObjectStoreTest, DetachedRecordsAreNeverWritten)
{
    auto store = open();
    // Builds an object from the model, with its insert defaults, that belongs to no context.
    auto topic = ManagedObject::makeDetached(store->model(), "Topic");
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->boolean("available"));
    auto author = ManagedObject::makeDetached(store->model(), "Person");
    EXPECT_TRUE(topic->setObject("author", author));
    EXPECT_TRUE(topic->setInteger("index", -1));
    EXPECT_EQ(topic->object("author"), author);
    // A detached object has primary key 0.
    EXPECT_EQ(topic->objectID().primaryKey, 0);
    addTopics(*store, {2});
    // The later unit does not pick up the detached topic or its author.
    EXPECT_EQ(store->mainContext().count("Topic"), 1);
    EXPECT_EQ(store->mainContext().count("Person"), 0);
    EXPECT_FALSE(store->mainContext().objectInContext(topic));
}

TEST_F(ObjectStoreTest, FetchedListReportsABackgroundInsertOnceOnTheMainQueue)
{
    auto store = open();
    addTopics(*store, {1});
    // Drains the report of the setup insert so it is not counted by the list made next.
    MainQueue::runUntilIdle();
    // The list holds topics with index above 0, sorted by index descending.
    FetchedResultsController list(store, {"Topic", Predicate::greater("index", 0), {{"index", false}}});
    ASSERT_TRUE(list.performFetch());
    ASSERT_EQ(list.fetchedObjects().size(), 1u);
    std::vector<FetchedResultsController::Change> calls;
    bool onMain = true;
    list.setChangeHandler([&](const FetchedResultsController::Change& c) {
        // Records whether every handler call ran on the main thread.
        onMain = onMain && MainQueue::isMainThread();
        calls.push_back(c);
    });

    std::thread background([&] {
        store->saveAndWait([](ObjectContext& ctx) {
            for (int i : {5, -1}) // -1 lies outside the list's condition
                ctx.insert("Topic")->setInteger("index", i);
            ctx.insert("Person"); // another entity
            return true;
        });
    });
    background.join();
    // The background commit only queues its report. The handler is called when this thread runs
    // the main queue.
    EXPECT_TRUE(calls.empty()) << "reported only when the main queue runs";
    MainQueue::runUntilIdle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(onMain);
    // Only 5 is reported. The -1 topic fails the condition and the Person is another entity, and
    // the unit's inserts arrive as one change.
    EXPECT_EQ(indexes(calls[0].inserted), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(calls[0].updated.empty());
    // The descending sort puts the new 5 ahead of 1.
    EXPECT_EQ(indexes(list.fetchedObjects()), (std::vector<std::int64_t>{5, 1}));

    // A change outside the condition, a change inside it, then a delete of a listed row.
    store->saveAndWait([](ObjectContext& ctx) { return ctx.first("Topic", "index", -1)->setText("title", "x"); });
    MainQueue::runUntilIdle();
    // Changing the -1 topic, which lies outside the condition, produces no call.
    EXPECT_EQ(calls.size(), 1u);
    store->saveAndWait([](ObjectContext& ctx) { return ctx.first("Topic", "index", 1)->setText("title", "y"); });
    MainQueue::runUntilIdle();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(indexes(calls[1].updated), (std::vector<std::int64_t>{1}));
    store->saveAndWait([](ObjectContext& ctx) { return ctx.deleteWhere("Topic", Predicate::equal("index", 5)) == 1; });
    MainQueue::runUntilIdle();
    ASSERT_EQ(calls.size(), 3u);
    // The deleted row is reported, and the list is back to topic 1 alone.
    EXPECT_EQ(calls[2].deleted.size(), 1u);
    EXPECT_EQ(indexes(list.fetchedObjects()), (std::vector<std::int64_t>{1}));
}

// A separate fixture name for one test, with the same setup and helpers.
class OneFrameObjectStore : public ObjectStoreTest {};

// A unit given with save waits its turn behind the unit running (another thread's) while
// the caller goes on; its end reaches `done` on the main queue after the observers heard
// of it, a unit that gives up keeps nothing, and closing the store commits the units
// already given.
TEST_F(OneFrameObjectStore, ASaveRunsInTurnWithoutTheCallerWaiting)
{
    auto store = open();
    std::vector<std::string> heard;
    store->addChangeObserver([&](const StoreChanges& c) {
        // Each committed change is recorded with the number of Topic rows it inserted, or 0 if
        // there were none.
        heard.push_back("observer " + std::to_string(c.inserted.count("Topic") ? c.inserted.at("Topic").size() : 0));
    });
    std::mutex mutex; // guards the two flags
    std::condition_variable changed;
    bool holding = false, released = false;
    std::thread holder([&] {
        store->saveAndWait([&](ObjectContext& ctx) {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            // The holder's unit stays open until the main thread sets released. Units given with
            // save() must queue behind it.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            ctx.insert("Topic")->setInteger("index", 1);
            return true;
        });
    });
    {
        std::unique_lock lock(mutex);
        // Waits until the holder is inside its unit before any unit is given.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    }
    // save() returns without waiting. The completion callback later appends "done" or the failure
    // message on the main queue.
    const auto given = [&](int index, bool keep) {
        store->save(
            [index, keep](ObjectContext& ctx) {
                ctx.insert("Topic")->setInteger("index", index);
                return keep;
            },
            [&](const StoreStatus& s) { heard.push_back(s.ok() ? "done" : "not kept: " + s.message); });
    };
    given(2, true);
    // Unit 3 gives up by returning false.
    given(3, false);
    bool stillHolding = false;
    {
        std::lock_guard lock(mutex);
        // If released was still false here, both save() calls returned while the holder's unit was
        // open.
        stillHolding = !released;
        released = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(stillHolding);
    // Expects four entries: observers for the holder's insert and for unit 2, then unit 2's done,
    // then unit 3's failure. Unit 3 kept nothing, so it gets no observer entry.
    ASSERT_TRUE(MainQueue::runUntil([&] { return heard.size() >= 4; }, std::chrono::seconds(10)));
    EXPECT_EQ(heard,
              (std::vector<std::string>{"observer 1", "observer 1", "done", "not kept: the unit of work gave up"}));
    auto rows = store->mainContext().fetch({"Topic", {}, {{"index", true}}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(indexes(*rows), (std::vector<std::int64_t>{1, 2}));

    given(4, true);
    // Close commits unit 4, given just before it. After closing, a new unit is refused with
    // Closed.
    store->close();
    EXPECT_EQ(store->saveAndWait([](ObjectContext&) { return true; }).error, StoreError::Closed);
    store.reset();
    auto again = open();
    rows = again->mainContext().fetch({"Topic", {}, {{"index", true}}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(indexes(*rows), (std::vector<std::int64_t>{1, 2, 4})) << "the unit given before the close";
}

TEST_F(ObjectStoreTest, OlderVersionMigratesKeepingItsRows)
{
    // Version 1: a topic with an index only.
    auto v1 = std::make_shared<ObjectModel>();
    v1->entities = {EntityDescription{"Topic", {{"index", AttributeType::Integer, {}, false}}, {}}};
    {
        auto store = open(v1);
        ASSERT_TRUE(store
                        ->saveAndWait([](ObjectContext& ctx) {
                            for (int i : {1, 2})
                                ctx.insert("Topic")->setInteger("index", i);
                            return true;
                        })
                        .ok());
    }
    auto v2 = notesModel(2);
    int migrations = 0;
    // The migration is keyed by target version 2. It writes title, a column the v1 model lacks,
    // and returns whether that worked.
    v2->migrations = {{2, [&](ObjectContext& ctx) {
                           ++migrations;
                           auto one = ctx.first("Topic", "index", 1);
                           return one && one->setText("title", "migrated");
                       }}};
    auto store = open(v2);
    ASSERT_TRUE(store);
    EXPECT_EQ(migrations, 1);
    auto rows = store->mainContext().fetch({"Topic", {}, {{"index", true}}});
    ASSERT_TRUE(rows);
    ASSERT_EQ(indexes(*rows), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ((*rows)[0]->text("title"), "migrated");
    // Rows made under v1 take the v2 insert default for "available".
    EXPECT_TRUE((*rows)[1]->boolean("available")) << "rows made before take the insert default";
    EXPECT_EQ(store->mainContext().count("Note"), 0);
    store.reset();
    // Opened again at the same version: nothing more runs.
    EXPECT_TRUE(open(v2));
    // The count stays 1.
    EXPECT_EQ(migrations, 1);
}

TEST_F(ObjectStoreTest, FailedMigrationLeavesTheFileAsItWas)
{
    auto v1 = std::make_shared<ObjectModel>();
    v1->entities = {EntityDescription{"Topic", {{"index", AttributeType::Integer, {}, false}}, {}}};
    // Creates a v1 file and closes it at once by dropping the store.
    open(v1).reset();
    auto v2 = notesModel(2);
    // The only migration step refuses, so opening at v2 must fail.
    v2->migrations = {{2, [](ObjectContext&) { return false; }}};
    auto opened = ObjectStore::open(file, v2);
    EXPECT_EQ(opened.status.error, StoreError::Failed);
    // Opening with v1 still works, so the failed migration left the file at version 1.
    EXPECT_TRUE(open(v1)) << "still a version 1 store";
}

TEST_F(ObjectStoreTest, TablelessFileGetsTheTables)
{
    // Two tableless starts: a zero-byte file, and an SQLite database with no tables and
    // user_version 0.
    for (const bool empty : {true, false}) {
        std::filesystem::remove(file);
        if (empty) {
            std::ofstream(file, std::ios::binary).flush();
        } else {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            sqlite3_exec(db, "PRAGMA user_version=0; VACUUM;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        auto store = open();
        ASSERT_TRUE(store) << empty;
        addTopics(*store, {1});
        EXPECT_EQ(store->mainContext().count("Topic"), 1);
    }
}

TEST_F(ObjectStoreTest, NewerVersionAndForeignFilesStayByteIdentical)
{
    {
        // The file is written by a version 3 model and later opened with version 2, which must
        // give NewerVersion.
        auto store = open(notesModel(3));
        addTopics(*store, {1});
    }
    const std::filesystem::path other = dir.path() / "other.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        // An SQLite database whose Topic table the store did not make must give NotAStore.
        sqlite3_exec(db, "CREATE TABLE Topic(x); INSERT INTO Topic VALUES (1);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::filesystem::path text = dir.path() / "notes.txt";
    std::ofstream(text, std::ios::binary) << "someone's notes, not a database\n";
    struct Case {
        std::filesystem::path path;
        StoreError error;
    };
    for (const auto& c : {Case{file, StoreError::NewerVersion}, Case{other, StoreError::NotAStore},
                          Case{text, StoreError::NotAStore}}) {
        const std::string before = fileBytes(c.path);
        auto opened = ObjectStore::open(c.path, notesModel(2));
        EXPECT_FALSE(opened.store) << c.path;
        EXPECT_EQ(opened.status.error, c.error) << c.path << ": " << opened.status.message;
        EXPECT_FALSE(opened.status.message.empty());
        // A refused open must leave every byte of the file as it was.
        EXPECT_EQ(fileBytes(c.path), before) << c.path;
    }
}

TEST_F(ObjectStoreTest, DamagedFileGivesAClearErrorNotACrash)
{
    {
        auto store = open();
        // 400 titles of 200 characters are 80000 bytes of text, so the file reaches well past the
        // 28672 bytes overwritten below.
        std::vector<int> many(400);
        for (std::size_t i = 0; i < many.size(); ++i)
            many[i] = static_cast<int>(i);
        ASSERT_TRUE(store
                        ->saveAndWait([&](ObjectContext& ctx) {
                            for (int i : many) {
                                auto t = ctx.insert("Topic");
                                t->setInteger("index", i);
                                t->setText("title", std::string(200, 'a'));
                            }
                            return true;
                        })
                        .ok());
    }
    // Scribble over the pages after the first (the header stays readable).
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // Writes 6 × 4096 = 24576 junk bytes starting at byte 4096, leaving the first 4096 bytes
        // untouched.
        f.seekp(4096);
        const std::string junk(4096 * 6, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto opened = ObjectStore::open(file, notesModel());
    // Either outcome passes. The open may refuse with a message, or it may succeed and the damage
    // shows on the first read.
    if (!opened.store) {
        EXPECT_NE(opened.status.error, StoreError::None);
        EXPECT_FALSE(opened.status.message.empty());
        return;
    }
    auto rows = opened.store->mainContext().fetch({"Topic"});
    EXPECT_FALSE(rows);
    // A read of the damaged rows fails with Damaged as the context's last error.
    EXPECT_EQ(opened.store->mainContext().lastError().error, StoreError::Damaged);
    const auto unit = opened.store->saveAndWait([](ObjectContext& ctx) { return ctx.count("Topic").has_value(); });
    // A unit that reads the damaged rows fails as well.
    EXPECT_FALSE(unit.ok());
}

} // namespace
