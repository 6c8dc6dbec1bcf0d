#include "rt/pool.h"

#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_EQ(pool.get(2)->payload(), &marker[0]);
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

TEST(Pool, GrowthKeepsSlotAddresses) {
    Ids pool;
    std::vector<Object*> slots;
    for (int i = 0; i < 1024; ++i) {
        pool.acquire(ObjectKind::Kernel, &marker[1]);
        slots.push_back(pool.get(i));
    }
    EXPECT_EQ(pool.acquire(ObjectKind::Kernel, &marker[2]), 1024);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(pool.get(i), slots[i]);
    EXPECT_EQ(pool.get(1024)->payload(), &marker[2]);
}

TEST(Pool, RefusesIdentifiersItDoesNotHold) {
    Ids pool;
    pool.acquire(ObjectKind::Buffer, &marker[0]);
    pool.acquire(ObjectKind::Buffer, &marker[1]);
    for (int32_t id : {-1, 2, 3, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(pool.get(id), nullptr) << id;
        EXPECT_FALSE(pool.release(id)) << id;
    }
    EXPECT_EQ(pool.acquire(), 2);  // the refused releases left the free list alone
}

TEST(Pool, ReleaseEmptiesTheSlotAndRefusesASecondRelease) {
    Ids pool;
    pool.acquire(ObjectKind::Buffer, &marker[0]);
    int32_t id = pool.acquire(ObjectKind::Buffer, &marker[1]);
    ASSERT_TRUE(pool.release(id));
    EXPECT_EQ(pool.get(id), nullptr);
    EXPECT_FALSE(pool.release(id));
    EXPECT_TRUE(pool.issued(id));
    // One release put the identifier back once: it is handed out once.
    EXPECT_EQ(pool.acquire(ObjectKind::Schedule, &marker[2]), id);
    EXPECT_EQ(pool.acquire(), 2);
    EXPECT_EQ(pool.get(id)->kind(), ObjectKind::Schedule);
}

TEST(Pool, TakeReleasesOnlyWhatTheCallerAccepts) {
    Ids pool;
    int32_t id = pool.acquire(ObjectKind::Library, &marker[3]);
    auto isBuffer = [](const Object& o) { return o.kind() == ObjectKind::Buffer; };
    auto isLibrary = [](const Object& o) { return o.kind() == ObjectKind::Library; };
    EXPECT_FALSE(pool.take(id, isBuffer));
    ASSERT_NE(pool.get(id), nullptr);
    auto held = pool.take(id, isLibrary);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->payload(), &marker[3]);
    EXPECT_FALSE(pool.take(id, isLibrary));
    EXPECT_EQ(pool.acquire(), id);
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
                Object* slot = pool.get(id);
                if (slot == nullptr || slot->payload() != tag) wrongPayload = true;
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

}  // namespace
