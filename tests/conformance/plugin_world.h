#pragma once

// What the conformance table needs of a plugin: a world of live objects of every kind the
// plugin has and identifiers released once and twice, valid arguments for every function, the
// plugin's own answers where they differ from the general rule, and a round trip that proves
// the world still works.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/conformance/interface_table.h"

namespace conformance {

// What a call is expected to give: a status (or a fixed result), or a new identifier of a kind.
struct Expect {
    bool makes = false;
    int32_t status = ORV_Success;
    Kind made = Kind::Device;

    static Expect answer(int32_t status) { return {false, status}; }
    static Expect identifier(Kind kind) { return {true, ORV_Success, kind}; }
};

// The classes of identifiers that name no object of the kind a parameter expects.
enum class Source { Negative, Lowest, Unissued, Largest, Released, ReleasedTwice, OtherKind };

struct IdClass {
    std::string name;
    Source source;
    int32_t id;
    Kind kind = Kind::Device;  // for OtherKind: the kind the identifier names
};

// Memory handed to the plugin as the caller's: output, fill value, scalar and host data.
struct Storage {
    unsigned char* value = nullptr;  // 4 GiB readable: every fill value size is honest
    unsigned char* host = nullptr;   // room for the largest copy of the world's buffers
    size_t size = 0;
};

// A schedule made for one case, with one runnable kernel command in it; released afterwards.
struct Scratch {
    int32_t schedule = -1;
    int32_t command = -1;
};

class World {
public:
    virtual ~World() = default;

    virtual const char* exportsMap() const = 0;
    // The kinds this plugin makes objects of, in the order of the live set.
    std::vector<Kind> kinds() const {
        std::vector<Kind> kinds;
        for (const auto& entry : live_) kinds.push_back(entry.first);
        return kinds;
    }
    // The live object of `kind`; 0 (the first device) for a kind the plugin has no object of.
    int32_t live(Kind kind) const { return find(live_, kind).value_or(0); }
    std::optional<int32_t> released(Kind kind) const { return find(released_, kind); }
    std::optional<int32_t> releasedTwice(Kind kind) const { return find(releasedTwice_, kind); }
    virtual std::string kindLabel(Kind kind) const { return kindName(kind); }

    // Whether `id` has been handed out, asked without making anything.
    virtual bool issued(int32_t id) = 0;
    // The first identifier the counter has not handed out, known from what the world made:
    // one past the last identifier it took before it released anything.
    int32_t unissued() const { return unissued_; }
    // The identifier the next object made receives (made and released again).
    int32_t reusedIdentifier() {
        const int32_t id = orvCreateSchedule(0, 0);
        orvReleaseSchedule(id);
        return id;
    }

    virtual Scratch makeScratch() = 0;
    virtual int32_t runScratch(const Scratch& scratch) = 0;
    // Releasing the schedule gives back its commands and all they made.
    int32_t discard(const Scratch& scratch) { return orvReleaseSchedule(scratch.schedule); }
    // Releases an object the plugin can release; ORV_InvalidObject for a kind it cannot.
    virtual int32_t release(Kind kind, int32_t id) = 0;

    // The valid value of a plain, pointer or size parameter.
    virtual Arg baselineArg(const Param& param, Storage& storage) = 0;
    // The result of `function` with valid arguments, where the general rule does not say it.
    virtual std::optional<Expect> baselineAnswer(const Function& function) const = 0;
    // A function that answers the same whatever it is passed.
    virtual std::optional<Expect> fixedAnswer(const Function& function) const = 0;
    // The plugin's documented answer for an identifier class where it is not the parameter's
    // invalid-identifier status; `valid` is the answer with valid arguments.
    virtual std::optional<Expect> identifierAnswer(const Function& function, const Param& param,
                                                   const IdClass& id,
                                                   const Expect& valid) const = 0;
    // The plugin's answer for a size case where the general rule does not fix it.
    virtual std::optional<Expect> sizeAnswer(const Function& function, const Param& param,
                                             const std::string& value) const = 0;
    // What running the scratch schedule gives after finalizing with `value` of `param`; none
    // when such a run is not attempted.
    virtual std::optional<int32_t> runAfterFinalize(const Param& param,
                                                    const std::string& value) const = 0;

    // Every live object still does its work; EXPECTs inside.
    virtual void roundTrip() = 0;

protected:
    using Ids = std::vector<std::pair<Kind, int32_t>>;
    static std::optional<int32_t> find(const Ids& ids, Kind kind) {
        for (const auto& [k, id] : ids)
            if (k == kind) return id;
        return std::nullopt;
    }

    // Makes two sets of objects with `make` and releases the first once and the second
    // twice. Everything is made before anything is released, so no stale identifier is
    // reused; identifiers taken in between and given back last lie above the stale ones on
    // the free list, for what the cases make. A command goes with its schedule. Until the
    // first release every identifier comes from the counter, one above the last, so the last
    // one taken here tells which identifier was never handed out.
    template <class Make>
    void makeStale(Make&& make) {
        released_ = make();
        releasedTwice_ = make();
        int32_t room[8];
        for (int32_t& id : room) id = orvCreateSchedule(0, 0);
        for (size_t i = 1; i < std::size(room); ++i)
            EXPECT_EQ(room[i], room[i - 1] + 1) << "identifiers from the counter go up by one";
        unissued_ = room[std::size(room) - 1] + 1;
        for (const Ids* set : {&released_, &releasedTwice_, &releasedTwice_})
            for (const auto& [kind, id] : *set)
                if (kind != Kind::Command) release(kind, id);
        for (int32_t id : room) orvReleaseSchedule(id);
    }

    Ids live_, released_, releasedTwice_;
    int32_t unissued_ = -1;
};

// Classes that no identifier handed out belongs to.
inline bool isRangeClass(const IdClass& id) {
    return id.source == Source::Negative || id.source == Source::Lowest ||
           id.source == Source::Unissued || id.source == Source::Largest;
}

// The world of the plugin this executable tests, built on first use.
World& world();

}  // namespace conformance

namespace conformance {

// The valid value of a parameter both plugins take alike; none for the library image, its
// path and the kernel name, which each plugin gives.
inline std::optional<Arg> commonArg(const Param& param, Storage& storage, const orv_shape& shape) {
    Arg arg;
    if (param.name == "property")
        arg.word = OP_Keys;
    else if (param.name == "value")
        arg.pointer = storage.value;
    else if (param.name == "size")
        arg.pointer = &storage.size;
    else if (param.name == "host")
        arg.pointer = storage.host;
    else if (param.name == "shape")
        arg.shape = shape;
    else if (param.name == "valueSize")
        arg.word = 4;
    else if (param.name == "gridSize" || param.name == "blockSize")
        arg.dim = {1, 1, 1};
    else if (param.role == Role::Pointer)
        return std::nullopt;
    return arg;  // every other word is 0: settings, direction, kind, index, aux, ...
}

}  // namespace conformance
