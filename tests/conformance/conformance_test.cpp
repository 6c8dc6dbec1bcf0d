// Every exported function of the plugin against every refused identifier, null pointer and
// extreme size, from a table generated out of the interface header's export list. Each case
// must give exactly its status and change nothing: afterwards every live object still works
// and the next identifier made is the one expected before the call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/conformance/case_table.h"
#include "tests/support/version_script.h"

namespace conformance {

namespace {

constexpr size_t kValueBytes = (size_t{1} << 32) + 4096;
constexpr size_t kHostBytes = size_t{1} << 20;
constexpr size_t kWatched = 256;  // caller bytes a refused call must leave alone

const std::vector<Function>& table() {
    static const std::vector<Function> functions = [] {
        void* plugin = dlopen(ORV_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        if (plugin == nullptr) throw std::runtime_error(dlerror());
        return exportedFunctions(plugin);
    }();
    return functions;
}

Storage& storage() {
    static Storage memory = [] {
        // Reserved, not committed: only the pages a call touches take memory.
        void* value = mmap(nullptr, kValueBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (value == MAP_FAILED) throw std::runtime_error("no room for the value area");
        static std::vector<unsigned char> host(kHostBytes);
        return Storage{static_cast<unsigned char*>(value), host.data(), 0};
    }();
    return memory;
}

// A pattern with no zero byte, so a fill value read from it is never all zero.
void paint(unsigned char* bytes) {
    for (size_t i = 0; i < kWatched; ++i) bytes[i] = static_cast<unsigned char>(1 + i % 251);
}
bool painted(const unsigned char* bytes) {
    for (size_t i = 0; i < kWatched; ++i)
        if (bytes[i] != static_cast<unsigned char>(1 + i % 251)) return false;
    return true;
}

Args baselineArgs(World& world, const Function& function, const Scratch& scratch) {
    Args args;
    for (const Param& param : function.params) {
        if (param.role != Role::Identifier) {
            args.push_back(world.baselineArg(param, storage()));
            continue;
        }
        Arg arg;
        arg.word = param.kind == Kind::Schedule  ? scratch.schedule
                   : param.kind == Kind::Command ? scratch.command
                                                 : world.live(param.kind);
        args.push_back(arg);
    }
    return args;
}

struct Figures {
    std::map<Family, int> checks;
    std::set<std::string> functions;
};

class Conformance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        World& w = world();
        unissued_ = w.unissued();
        ASSERT_GT(unissued_, 0);
        EXPECT_TRUE(w.issued(unissued_ - 1)) << "the last identifier the world took";
        EXPECT_FALSE(w.issued(unissued_)) << "one the counter has not handed out";
        stale_.clear();
        for (Kind kind : kAllKinds) {
            if (auto id = w.released(kind)) stale_.insert(*id);
            if (auto id = w.releasedTwice(kind)) stale_.insert(*id);
        }
    }

    // Runs every case of `family`, one after the other in the same world.
    void runFamily(Family family) {
        World& w = world();
        Figures figures;
        for (const Case& c : generateCases(table(), w, unissued_)) {
            if (c.family != family) continue;
            SCOPED_TRACE(c.label);
            runCase(w, c);
            ++figures.checks[family];
            figures.functions.insert(c.function->name);
            if (HasFatalFailure()) return;
        }
        std::cout << "[ figures  ] " << figures.functions.size() << " functions, "
                  << figures.checks[family] << " checks\n";
        EXPECT_FALSE(figures.functions.empty());
    }

    void runCase(World& w, const Case& c) {
        Storage& memory = storage();
        const int32_t reused = w.reusedIdentifier();
        const Scratch scratch = w.makeScratch();
        ASSERT_GE(scratch.command, 0);
        paint(memory.value);
        paint(memory.host);
        memory.size = kWatched;
        Args args = baselineArgs(w, *c.function, scratch);
        c.mutate(args);
        const size_t capacity = memory.size;

        const int32_t result = c.function->call(args);
        if (c.expect.makes) {
            EXPECT_GE(result, 0) << "expected a new " << kindName(c.expect.made);
            EXPECT_EQ(stale_.count(result), 0u) << "a case took a stale identifier";
            if (result >= 0 && c.expect.made != Kind::Command) {
                EXPECT_EQ(w.release(c.expect.made, result), ORV_Success) << "releasing it";
            }
        } else {
            EXPECT_EQ(result, c.expect.status)
                << orvGetStatusName(result) << " instead of " << orvGetStatusName(c.expect.status);
        }
        if (!c.expect.makes && c.expect.status < 0) {
            EXPECT_TRUE(painted(memory.value)) << "a refused call wrote the caller's value";
            EXPECT_TRUE(painted(memory.host)) << "a refused call wrote the caller's host memory";
            EXPECT_EQ(memory.size, capacity) << "a refused call changed the size word";
        }
        if (c.runAfter) {
            EXPECT_EQ(w.runScratch(scratch), *c.runAfter) << "running it afterwards";
        }
        EXPECT_EQ(w.discard(scratch), ORV_Success);

        w.roundTrip();
        EXPECT_FALSE(w.issued(unissued_)) << "an identifier was taken from the counter";
        EXPECT_EQ(w.reusedIdentifier(), reused) << "the identifier made next changed";
    }

    static inline int32_t unissued_ = -1;
    static inline std::set<int32_t> stale_;
};

TEST_F(Conformance, TheTableIsTheExportList) {
    std::set<std::string> names;
    for (const Function& function : table()) names.insert(function.name);
    EXPECT_EQ(names, versionScriptNames(world().exportsMap()));
    // Every function has something to be refused.
    std::set<std::string> covered;
    for (const Case& c : generateCases(table(), world(), unissued_))
        covered.insert(c.function->name);
    EXPECT_EQ(covered, names);
}

// Identifiers of any kind go back on one free list and come out last released first.
TEST_F(Conformance, ReleasedIdentifiersAreReusedLastReleasedFirst) {
    World& w = world();
    orv_shape shape{};
    shape.dataType = ORV_DataType_I32;
    shape.rank = 1;
    shape.extents[0] = 4;
    const int32_t a = orvCreateBuffer(0, nullptr, 0, shape);
    const int32_t b = orvCreateSchedule(0, 0);
    const int32_t c = orvCreateBuffer(0, nullptr, 0, shape);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    ASSERT_EQ(orvReleaseBuffer(a), ORV_Success);
    ASSERT_EQ(orvReleaseBuffer(c), ORV_Success);
    ASSERT_EQ(orvReleaseSchedule(b), ORV_Success);

    const int32_t first = orvCreateSchedule(0, 0);
    const int32_t second = orvCreateBuffer(0, nullptr, 0, shape);
    const int32_t third = orvCreateSchedule(0, 0);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, c);
    EXPECT_EQ(third, a);
    EXPECT_FALSE(w.issued(unissued_)) << "the counter moved while released identifiers waited";
    // Given back so that the free list holds them in the order they came.
    EXPECT_EQ(orvReleaseBuffer(second), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(first), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(third), ORV_Success);
}

TEST_F(Conformance, RefusedIdentifiers) { runFamily(Family::Identifier); }

TEST_F(Conformance, NullPointers) { runFamily(Family::Pointer); }

TEST_F(Conformance, SizesAndExtents) { runFamily(Family::Size); }

}  // namespace

}  // namespace conformance
