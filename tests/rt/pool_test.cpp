#include "rt/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "rt/object.h"

namespace {

using orv::rt::Object;
using orv::rt::ObjectKind;
using Ids = orv::rt::Pool<Object, 1024>;

int marker[4];

TEST(Pool, FreshPoolCountsUp) {
    Ids pool;
    EXPECT_EQ(pool.acquire(), 0);
    EXPECT_EQ(pool.acquire(), 1);
    EXPECT_EQ(pool.acquire(ObjectKind::Buffer, &marker[0]), 2);
    EXPECT_EQ(pool.payloadOf(2, ObjectKind::Buffer), &marker[0]);
    EXPECT_EQ(pool.nextId(), 3);
}

TEST(Pool, ReusesLastReleasedFirst) {
    Ids pool;
    for (int i = 0; i < 8; ++i) pool.acquire(ObjectKind::Buffer, &marker[0]);
    ASSERT_TRUE(pool.release(5));
    ASSERT_TRUE(pool.release(3));
    EXPECT_EQ(pool.acquire(), 3);
    EXPECT_EQ(pool.acquire(), 5);
    EXPECT_EQ(pool.acquire(), 8);
}

// A pool whose counter may hand out four identifiers: 0 to 3 come in order, across chunks of
// two; the fifth acquisition is refused, and so is every later one, with nothing changed;
// released identifiers are still handed out again.
TEST(Pool, RunsOutOfIdentifiersAtItsLimit) {
    orv::rt::Pool<Object, 2, 4> pool;
    for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(pool.acquire(ObjectKind::Buffer, &marker[0]), id);
    EXPECT_EQ(pool.acquire(ObjectKind::Buffer, &marker[1]), ORV_OutOfResources);
    EXPECT_EQ(pool.acquire(), ORV_OutOfResources);
    EXPECT_EQ(pool.nextId(), 4);
    EXPECT_FALSE(pool.issued(4));
    for (int32_t id = 0; id < 4; ++id)
        EXPECT_EQ(pool.payloadOf(id, ObjectKind::Buffer), &marker[0]);
    ASSERT_TRUE(pool.release(1));
    ASSERT_TRUE(pool.release(3));
    EXPECT_EQ(pool.acquire(ObjectKind::Buffer, &marker[2]), 3);
    EXPECT_EQ(pool.acquire(ObjectKind::Buffer, &marker[3]), 1);
    EXPECT_EQ(pool.acquire(), ORV_OutOfResources);
    EXPECT_EQ(pool.payloadOf(3, ObjectKind::Buffer), &marker[2]);
    EXPECT_EQ(pool.payloadOf(1, ObjectKind::Buffer), &marker[3]);
}

// Far enough for new chunks and for the table of chunks to be replaced several times.
TEST(Pool, GrowthKeepsEveryObject) {
    Ids pool;
    constexpr int kCount = 40 * 1024 + 1;
    std::vector<char> records(kCount);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(pool.acquire(ObjectKind::Kernel, &records[i]), i);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(pool.payloadOf(i, ObjectKind::Kernel), &records[i]);
    EXPECT_EQ(pool.payloadOf(kCount, ObjectKind::Kernel), nullptr);
    EXPECT_EQ(pool.payloadOf(kCount + 1024, ObjectKind::Kernel), nullptr);  // no chunk there
}

TEST(Pool, RefusesIdentifiersItDoesNotHold) {
    Ids pool;
    pool.acquire(ObjectKind::Buffer, &marker[0]);
    pool.acquire(ObjectKind::Buffer, &marker[1]);
    for (int32_t id : {-1, 2, 3, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(pool.payloadOf(id, ObjectKind::Buffer), nullptr) << id;
        EXPECT_FALSE(pool.release(id)) << id;
    }
    EXPECT_EQ(pool.acquire(), 2);  // the refused releases left the free list alone
}

TEST(Pool, ReleaseEmptiesTheSlotAndRefusesASecondRelease) {
    Ids pool;
    pool.acquire(ObjectKind::Buffer, &marker[0]);
    int32_t id = pool.acquire(ObjectKind::Buffer, &marker[1]);
    ASSERT_TRUE(pool.release(id));
    EXPECT_EQ(pool.payloadOf(id, ObjectKind::Buffer), nullptr);
    EXPECT_FALSE(pool.release(id));
    EXPECT_TRUE(pool.issued(id));
    // One release put the identifier back once: it is handed out once.
    EXPECT_EQ(pool.acquire(ObjectKind::Schedule, &marker[2]), id);
    EXPECT_EQ(pool.acquire(), 2);
    EXPECT_EQ(pool.payloadOf(id, ObjectKind::Schedule), &marker[2]);
    EXPECT_EQ(pool.payloadOf(id, ObjectKind::Buffer), nullptr);
}

TEST(Pool, TakeReleasesOnlyWhatTheCallerAccepts) {
    Ids pool;
    int32_t id = pool.acquire(ObjectKind::Library, &marker[3]);
    auto isBuffer = [](const Object& o) { return o.kind() == ObjectKind::Buffer; };
    auto isLibrary = [](const Object& o) { return o.kind() == ObjectKind::Library; };
    EXPECT_FALSE(pool.take(id, isBuffer));
    ASSERT_EQ(pool.payloadOf(id, ObjectKind::Library), &marker[3]);
    auto held = pool.take(id, isLibrary);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->payload(), &marker[3]);
    EXPECT_FALSE(pool.take(id, isLibrary));
    EXPECT_EQ(pool.acquire(), id);
}

TEST(Pool, RecordsAreFoundOnlyWhileLive) {
    struct Record {
        int value = -1;
    };
    orv::rt::Pool<Record, 4> pool;
    for (int i = 0; i < 9; ++i) ASSERT_EQ(pool.acquire(Record{i}), i);
    ASSERT_TRUE(pool.release(2));
    EXPECT_EQ(pool.get(2), nullptr);
    EXPECT_EQ(pool.get(9), nullptr);
    EXPECT_EQ(pool.get(8)->value, 8);
    EXPECT_EQ(pool.acquire(Record{20}), 2);
    EXPECT_EQ(pool.get(2)->value, 20);
}

TEST(Object, PayloadOnlyForItsOwnKind) {
    Object device(ObjectKind::Device, nullptr);
    Object buffer(ObjectKind::Buffer, &marker[0]);
    EXPECT_EQ(device.payloadOf(ObjectKind::Library), nullptr);
    EXPECT_EQ(buffer.payloadOf(ObjectKind::Buffer), &marker[0]);
    EXPECT_EQ(buffer.payloadOf(ObjectKind::Schedule), nullptr);
    EXPECT_EQ(Object().kind(), ObjectKind::Empty);
}

// Eight threads acquire, look up and release identifiers while the pool grows past several
// chunks: no identifier is ever held by two threads at once, and every lookup finds the
// holder's own payload.
TEST(PoolConcurrency, NoIdentifierIsHeldTwice) {
    orv::rt::Pool<Object, 64> pool;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::atomic<int>> holders(kThreads * kRounds + 64);
    std::atomic<bool> doubleHeld{false}, wrongPayload{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int32_t> mine;
            int tag[1];
            for (int r = 0; r < kRounds; ++r) {
                int32_t id = pool.acquire(ObjectKind::Buffer, tag);
                if (holders[id].fetch_add(1) != 0) doubleHeld = true;
                mine.push_back(id);
                if (pool.payloadOf(id, ObjectKind::Buffer) != tag) wrongPayload = true;
                if (r % 3 == 2) {  // give back two of every three, so reuse and growth interleave
                    for (int k = 0; k < 2; ++k) {
                        int32_t back = mine.back();
                        mine.pop_back();
                        holders[back].fetch_sub(1);
                        if (!pool.release(back)) wrongPayload = true;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(doubleHeld);
    EXPECT_FALSE(wrongPayload);
}

// Lookups from eight threads race eight threads that acquire objects of four kinds, release
// them in a shuffled order (so that an identifier comes back as another kind) and keep one in
// three, so that the pool makes chunks and replaces its table of chunks meanwhile. A lookup
// must give a payload of the kind it asked for or nothing, never one object's kind with
// another's payload; the identifiers held by the test all along must be found every time.
TEST(PoolConcurrency, LookupsRacingReleasesSeeWholeObjectsOrNone) {
    constexpr std::array kKinds{ObjectKind::Buffer, ObjectKind::Stream, ObjectKind::Schedule,
                                ObjectKind::Event};
    constexpr int kWriters = 8, kReaders = 8, kRounds = 1500, kPerKind = 64, kPinned = 16;
    orv::rt::Pool<Object, 4> pool;
    // Payloads of kind k are the addresses of records[k][...].
    static char records[kKinds.size()][kPerKind];
    auto kindOf = [&](const void* payload) -> int {
        for (std::size_t k = 0; k < kKinds.size(); ++k) {
            const char* p = static_cast<const char*>(payload);
            if (p >= records[k] && p < records[k] + kPerKind) return static_cast<int>(k);
        }
        return -1;
    };
    std::array<int32_t, kPinned> pinned{};
    for (int i = 0; i < kPinned; ++i) pinned[i] = pool.acquire(kKinds[i % 4], &records[i % 4][i]);

    std::atomic<int> writing{kWriters};
    std::atomic<long> mixed{0}, pinnedLost{0}, found{0}, refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            std::minstd_rand random(w);
            std::vector<int32_t> held;
            for (int r = 0; r < kRounds; ++r) {
                for (int k = 0; k < 3; ++k) {
                    const std::size_t kind = random() % kKinds.size();
                    held.push_back(pool.acquire(kKinds[kind], &records[kind][random() % kPerKind]));
                }
                std::shuffle(held.end() - 3, held.end(), random);
                for (int k = 0; k < 2; ++k) {
                    EXPECT_TRUE(pool.release(held.back()));
                    held.pop_back();
                }
            }
            writing.fetch_sub(1);
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            std::minstd_rand random(100 + t);
            while (writing.load() > 0) {
                const int32_t id = static_cast<int32_t>(random() % (pool.nextId() + 8)) - 2;
                const std::size_t kind = random() % kKinds.size();
                if (void* payload = pool.payloadOf(id, kKinds[kind])) {
                    if (kindOf(payload) != static_cast<int>(kind)) mixed.fetch_add(1);
                    found.fetch_add(1);
                } else {
                    refused.fetch_add(1);
                }
                const int i = static_cast<int>(random() % kPinned);
                if (pool.payloadOf(pinned[i], kKinds[i % 4]) != &records[i % 4][i])
                    pinnedLost.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mixed.load(), 0) << "lookups that paired a kind with another kind's payload";
    EXPECT_EQ(pinnedLost.load(), 0) << "lookups of live identifiers that missed their object";
    EXPECT_GT(found.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_GE(pool.nextId(), kPinned + kWriters * kRounds);
}

// Sixteen threads release the same identifiers: each identifier is released once, and comes
// back from acquire once.
TEST(PoolConcurrency, EachIdentifierIsReleasedOnce) {
    constexpr int kThreads = 16, kCount = 4096;
    orv::rt::Pool<Object, 64> pool;
    for (int i = 0; i < kCount; ++i) pool.acquire(ObjectKind::Command, &marker[i % 4]);
    std::vector<std::atomic<int>> releases(kCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int32_t> order(kCount);
            for (int i = 0; i < kCount; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::minstd_rand(t));
            for (int32_t id : order)
                if (pool.release(id)) releases[id].fetch_add(1);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(releases[i].load(), 1) << i;
    std::set<int32_t> again;
    for (int i = 0; i < kCount; ++i) again.insert(pool.acquire(ObjectKind::Event, &marker[0]));
    EXPECT_EQ(again.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(*again.rbegin(), kCount - 1);
    EXPECT_EQ(pool.acquire(), kCount);
}

}  // namespace
