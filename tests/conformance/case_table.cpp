/*
 * Builds the list of conformance cases for a table of functions by spoiling one argument of an
 * otherwise valid call at a time and pairing it with the answer expected. For each function,
 * generateCases first settles the answer to the valid call, then walks the parameters and lets
 * their roles choose identifier, null-pointer or size cases. Expected answers come from general
 * rules here, which the World can override for the backend under test. A combination that no rule
 * and no World answer covers throws std::logic_error, so a gap in the table stops generation.
 */
#include "tests/conformance/case_table.h"

#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace conformance {

namespace {

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// Recognised by its parameters, not its name: one size word is enough.
bool isPropertyQuery(const Function& function) {
    for (const Param& param : function.params)
        if (param.role == Role::SizeWord) return true;
    return false;
}

// The kind a creating function makes: named in the function's name after its verb.
std::optional<Kind> madeKind(const Function& function) {
    // This function hands out an identifier although its name lacks the orvCreate prefix tested
    // next.
    if (function.name == "orvGetKernel") return Kind::Kernel;
    if (function.name.rfind("orvCreate", 0) != 0) return std::nullopt;
    // The first match in kAllKinds order wins, and the name is searched as a whole:
    // orvCreateLibraryFromFile gives the library kind because "Library" occurs in it. Raising the
    // first letter relies on kindName giving a non-empty name that starts with a lower-case ASCII
    // letter.
    for (Kind kind : kAllKinds) {
        std::string name = kindName(kind);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        if (function.name.find(name) != std::string::npos) return kind;
    }
    throw std::logic_error("no kind made by " + function.name);
}

// Valid arguments: a creating function makes its object, anything else succeeds.
Expect baseline(const Function& function, const World& world) {
    // The World's answer goes first, so a backend can replace even the identifier a creating
    // function would otherwise be expected to give.
    if (auto answer = world.baselineAnswer(function)) return *answer;
    if (auto kind = madeKind(function)) return Expect::identifier(*kind);
    return Expect::answer(ORV_Success);
}

// A null pointer where the function needs memory: the status each function names for it.
Expect nullPointer(const Function& function, const Param& param, const Expect& valid) {
    if (isPropertyQuery(function)) {
        // A query that already fails with valid arguments is expected to fail the same way here,
        // whatever the pointer.
        if (valid.makes || valid.status != ORV_Success) return valid;
        // A null value pointer is a size query; a null size word with a value is refused.
        return Expect::answer(param.role == Role::SizeWord ? ORV_InvalidArgSize : ORV_Success);
    }
    static const std::map<std::string, int32_t> refused{
        {"orvCopyBuffer.host", ORV_InvalidHostPtr},
        {"orvFillBuffer.value", ORV_InvalidValue},
        {"orvCreateLibrary.image", ORV_InvalidLibrary},
        {"orvCreateLibraryFromFile.path", ORV_InvalidLibrary},
        {"orvGetKernel.name", ORV_InvalidKernel},
        {"orvSetCommandScalar.value", ORV_InvalidArgValue}};
    const std::string key = function.name + "." + param.name;
    if (key == "orvCreateBuffer.host") return valid;  // the new memory is left uninitialised
    auto it = refused.find(key);
    // A function that gains a pointer parameter must be given an entry above, or generation stops
    // here.
    if (it == refused.end()) throw std::logic_error("no null-pointer answer for " + key);
    return Expect::answer(it->second);
}

struct SizeValue {
    // More than display text: sizeRule and the World choose the expected answer by this label, so
    // renaming one here means changing it there too.
    std::string label;
    std::function<void(Arg&)> set;
};

std::vector<SizeValue> sizeValues(const Param& param) {
    auto word = [](int64_t v) { return [v](Arg& a) { a.word = v; }; };
    // The capacity is the word the size pointer points at.
    auto capacity = [](size_t v) {
        // Writes through the pointer, not into the Arg, so the pointer must already lead to a
        // writable size_t when the case is applied.
        return [v](Arg& a) { *static_cast<size_t*>(const_cast<void*>(a.pointer)) = v; };
    };
    auto shape = [](uint32_t rank, std::vector<uint64_t> extents, uint32_t type) {
        return [=](Arg& a) {
            a.shape.rank = rank;
            a.shape.dataType = type;
            // Only the listed extents are written; for rank 8 with {4}, extents 1 to 7 keep what
            // the valid argument held.
            for (size_t i = 0; i < extents.size(); ++i) a.shape.extents[i] = extents[i];
        };
    };
    auto dim = [](uint32_t x, uint32_t y, uint32_t z) {
        return [=](Arg& a) { a.dim = {x, y, z}; };
    };
    switch (param.role) {
        case Role::SizeWord:
            return {{"capacity 0", capacity(0)},
                    {"capacity 1", capacity(1)},
                    {"largest capacity", capacity(std::numeric_limits<size_t>::max())}};
        case Role::Count:
            // An index runs from 0 to kMaxCommandArgs - 1, so 63 is the last one accepted and 64
            // the first one refused.
            if (param.name == "index")
                return {{"negative", word(-1)},
                        {"0", word(0)},
                        {"1", word(1)},
                        {"largest", word(63)},
                        {"overflowing", word(64)}};
            return {{"0", word(0)}, {"1", word(1)}, {"largest", word(kMax32)}};
        case Role::Shape:
            // 2^33 x 2^33 is 2^66 elements, which wraps to 0 in 64 bits, while 2^62 elements fit
            // but their 8-byte size, 2^65, does not. The "largest" shape is 2^64 - 1 single bytes:
            // it does not overflow, so only memory limits it.
            return {
                {"extent 0", shape(1, {0}, ORV_DataType_I32)},
                {"extent 1", shape(1, {1}, ORV_DataType_I32)},
                {"largest", shape(1, {std::numeric_limits<uint64_t>::max()}, ORV_DataType_U8)},
                {"overflowing", shape(2, {uint64_t{1} << 33, uint64_t{1} << 33}, ORV_DataType_U8)},
                {"overflowing bytes", shape(1, {uint64_t{1} << 62}, ORV_DataType_F64)},
                {"rank 0", shape(0, {}, ORV_DataType_I32)},
                {"rank 8", shape(8, {4}, ORV_DataType_I32)},
                {"rank 9", shape(9, {4}, ORV_DataType_I32)}};
        case Role::Extents:
            return {{"0", dim(0, 0, 0)},
                    {"1", dim(1, 1, 1)},
                    {"largest", dim(kMax32, 1, 1)},
                    {"overflowing", dim(kMax32, kMax32, kMax32)}};
        default:
            return {};
    }
}

// The general answer for a size case; none where only the plugin can say.
std::optional<Expect> sizeRule(const Param& param, const std::string& label, const Expect& valid) {
    switch (param.role) {
        case Role::SizeWord:
            if (valid.makes || valid.status != ORV_Success) return valid;
            // Capacities 0 and 1 are both expected to be too small, which holds while each
            // property queried needs at least 2 bytes.
            return Expect::answer(label == "largest capacity" ? ORV_Success : ORV_InvalidArgValue);
        case Role::Count:
            if (param.name == "index")
                return (label == "negative" || label == "overflowing")
                           ? Expect::answer(ORV_InvalidArgIndex)
                           : valid;
            // A fill that steps by a value size of 0 would never advance, so the call has to be
            // refused up front.
            if (param.name == "valueSize" && label == "0") return Expect::answer(ORV_InvalidBuffer);
            return valid;
        case Role::Shape:
            // Whether so large an allocation succeeds depends on the backend, so the World must
            // have answered already; otherwise generateCases throws.
            if (label == "largest") return std::nullopt;
            // The prefix test covers both "overflowing" and "overflowing bytes".
            if (label.rfind("overflowing", 0) == 0 || label == "rank 9")
                return Expect::answer(ORV_InvalidBufferSize);
            return valid;
        case Role::Extents:
            return valid;  // nothing is validated before a run
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<IdClass> identifierClasses(const World& world, Kind kind, int32_t unissued) {
    std::vector<IdClass> classes{
        {"negative", Source::Negative, -1},
        {"most negative", Source::Lowest, std::numeric_limits<int32_t>::min()},
        {"never handed out", Source::Unissued, unissued},
        {"largest", Source::Largest, std::numeric_limits<int32_t>::max()}};
    // A kind that cannot be released is tried with a released buffer.
    const Kind stale = world.released(kind) ? kind : Kind::Buffer;
    // Either entry is left out when the World has no such identifier, so the number of classes
    // varies by kind.
    if (auto id = world.released(stale))
        classes.push_back({"released " + world.kindLabel(stale), Source::Released, *id});
    if (auto id = world.releasedTwice(stale))
        classes.push_back({"released twice", Source::ReleasedTwice, *id});
    // These identifiers are live, so only a check of the kind can refuse them.
    for (Kind other : world.kinds())
        if (other != kind)
            classes.push_back(
                {"a " + world.kindLabel(other), Source::OtherKind, world.live(other), other});
    return classes;
}

// Cases keep pointers to the elements of `table`, which must therefore outlive the result and not
// be reallocated.
std::vector<Case> generateCases(const std::vector<Function>& table, const World& world,
                                int32_t unissued) {
    std::vector<Case> cases;
    for (const Function& function : table) {
        // A fixed answer replaces the expectation of every case of the function. The ordinary
        // rules are still evaluated, so they must cover its parameters too.
        const std::optional<Expect> fixed = world.fixedAnswer(function);
        const Expect valid = baseline(function, world);
        for (size_t i = 0; i < function.params.size(); ++i) {
            const Param& param = function.params[i];
            const std::string prefix = function.name + "(" + param.name + "): ";
            if (param.role == Role::Identifier) {
                for (const IdClass& id : identifierClasses(world, param.kind, unissued)) {
                    Expect expect = Expect::answer(invalidStatus(param.kind));
                    if (auto own = world.identifierAnswer(function, param, id, valid))
                        expect = *own;
                    // The identifier is copied into the closure because the list it comes from is
                    // gone once this loop ends.
                    cases.push_back({&function, Family::Identifier, prefix + id.name,
                                     [i, v = id.id](Args& a) { a[i].word = v; },
                                     fixed.value_or(expect), std::nullopt});
                }
                continue;
            }
            // A size word gets this null case and then the capacity cases below.
            if (param.role == Role::Pointer || param.role == Role::SizeWord) {
                cases.push_back({&function, Family::Pointer, prefix + "null",
                                 [i](Args& a) { a[i].pointer = nullptr; },
                                 fixed.value_or(nullPointer(function, param, valid)),
                                 std::nullopt});
            }
            for (const SizeValue& value : sizeValues(param)) {
                // The World is asked before the general rule, which makes its answer decisive
                // where both have one.
                std::optional<Expect> expect = world.sizeAnswer(function, param, value.label);
                if (!expect) expect = sizeRule(param, value.label, valid);
                if (!expect) throw std::logic_error("no answer for " + prefix + value.label);
                std::optional<int32_t> runAfter;
                // Finalizing only stores the geometry, so a bad extent shows up when the command
                // runs; this carries the status expected then.
                if (function.name == "orvFinalizeCommand")
                    runAfter = world.runAfterFinalize(param, value.label);
                cases.push_back({&function, Family::Size, prefix + value.label,
                                 [i, set = value.set](Args& a) { set(a[i]); },
                                 fixed.value_or(*expect), runAfter});
            }
        }
    }
    return cases;
}

}  // namespace conformance
