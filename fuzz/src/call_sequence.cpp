// The call-sequence driver shared by both fuzzers. The input chooses interface calls and their
// arguments from a pool of live, released and made-up identifiers, real buffers and scalars.
// After each call the result must be a status of the vocabulary or, from a function that makes
// objects, an identifier that no live object holds; an identifier the model holds as released
// or made up must be refused. At the end of an input everything is released, every release
// must succeed, the next identifier handed out must be the last one given back, identifiers
// must not grow beyond what the inputs ever held at once, and the plugin's own idle check runs.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "model.h"
#include "plugin.h"

namespace orv::fuzz {

// Looks each name of ORV_EXPORTED_FUNCTIONS up among the symbols already loaded into the process.
// A function the plugin does not export becomes a null pointer rather than an error. The optional
// calls test for null before use, and startDriver() insists on a few that no input can do without.
Api resolveApi() {
    Api api;
#define ORV_FUZZ_RESOLVE(name, params) \
    api.name = reinterpret_cast<name##_fn>(dlsym(RTLD_DEFAULT, #name));
    ORV_EXPORTED_FUNCTIONS(ORV_FUZZ_RESOLVE)
#undef ORV_FUZZ_RESOLVE
    return api;
}

// Reports a broken rule and ends the process through abort(), which libFuzzer records as a crash
// of the current input. It never returns, so callers go on as if the condition they tested were
// false. The arguments follow printf rules and must match the format.
void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "fault of %s: ", plugin().name);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

namespace {

// hostPointer() may hand out areaA + 4, so only kAreaBytes - 4 = 65532 bytes are sure to lie
// behind any non-null pointer it gives. Size checks against host memory use that smaller number.
constexpr size_t kAreaBytes = 1 << 16;
// Host memory the calls read and write: buffers' caller memory, copy targets, fill values.
alignas(64) unsigned char areaA[kAreaBytes];
alignas(64) unsigned char areaB[kAreaBytes];
alignas(64) unsigned char propertyOut[1024];
// The scalar cells that scalar arguments point at; runs read them as they are then.
alignas(8) uint64_t scalars[8];
// queryArgs() fills propertyOut with this byte before a query, and written() later looks for bytes
// beyond the capacity that no longer hold it.
constexpr unsigned char kCanary = 0xa5;

const int32_t kMadeUp[] = {
    -1,      -2,        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
    1 << 20, 0x7fff0000};
// The large extents make products leave 64 bits: two extents of 2^40 multiply to 2^80, for which
// byteSize() gives no value. The zero tests empty shapes, also next to extents that would overflow
// without it.
const uint64_t kExtents[] = {0,
                             1,
                             2,
                             3,
                             4,
                             16,
                             64,
                             256,
                             1024,
                             4096,
                             uint64_t{1} << 20,
                             uint64_t{1} << 31,
                             uint64_t{1} << 40,
                             ~uint64_t{0}};
// Values sit on both sides of the limits geometryRuns() knows, such as 1024 and 1025 for a block
// edge or 65535 and 65536 for a grid edge. finalize() also draws shared memory sizes from here.
const uint32_t kGeometry[] = {0,  1,    2,    3,     4,     7,          8,           16,
                              64, 1024, 1025, 65535, 65536, 0x7fffffff, 0x80000000u, 0xffffffffu};
const uint64_t kScalarValues[] = {0,       1,          2,           3,           4,
                                  7,       16,         100,         1000,        4096,
                                  1 << 20, 0x7fffffff, 0x80000000u, 0xffffffffu, 0x3f800000};
const int32_t kProperties[] = {-1,
                               OP_Name,
                               OP_Type,
                               OP_Value,
                               OP_ID,
                               OP_Count,
                               OP_Size,
                               OP_Shape,
                               OP_Keys,
                               OP_Vendor,
                               OP_Version,
                               OP_GlobalMemorySize,
                               OP_MaxThreadsPerBlock,
                               OP_ElapsedTime,
                               OP_MaxBufferSize,
                               OP_DataTypes,
                               OP_CoreUtilization,
                               ORV_PROPERTY_CNT,
                               1000};
const size_t kSizes[] = {0, 1, 7, 8, 16, 64, sizeof propertyOut};

// State that outlives a single input: the resolved functions, the model and the counters that
// later inputs are judged by. images[i] holds the contents of paths[i] for i < kernelPaths, so one
// index names both a file and its image; the junk paths behind them have no image.
struct Process {
    Api api;
    Model model;
    std::vector<std::string> paths;         // libraries the kernels come from, then junk paths
    size_t kernelPaths = 0;                 // the first kernelPaths entries of paths are real
    std::vector<std::vector<char>> images;  // each real path's file contents
    std::vector<int32_t> baseLibraries;     // loaded once when the plugin never unloads them
    size_t maxCreates = 0;                  // most identifiers one input has made
    size_t libraryBudget = 64;              // loads left when libraries are never given back
    std::map<int, uint64_t> unloads;        // per path: times its last library was released
};

// A function-local static, built on first use, so that startDriver() and every Sequence work on
// the same object.
Process& process() {
    static Process p;
    return p;
}

// Plays one input. Each call draws its arguments from the input, calls the plugin, checks the
// answer against the model and then updates the model, so later calls know which identifiers are
// live. The object lasts for one input, while the model it refers to stays.
class Sequence {
public:
    explicit Sequence(FuzzedDataProvider& in)
        : in_(in), p_(process()), api_(p_.api), m_(p_.model) {}

    void run() {
        // tearDown() takes the base libraries out of the model at the end of every input, so they
        // are entered again here before anything can draw them.
        for (int32_t id : p_.baseLibraries) m_.add(id, Kind::Library).path = pathOf(id);
        // The prologue is optional, so inputs also cover calls made while few or no objects exist.
        // The loop stops after 64 calls or when the input is used up, and tearDown() runs in
        // either case.
        if (in_.ConsumeBool()) prologue();
        for (int step = 0; step < 64 && in_.remaining_bytes() > 0; ++step) call();
        tearDown();
    }

private:
    // ---- Choosing arguments --------------------------------------------------------------

    template <class T, size_t N>
    T pick(const T (&values)[N]) {
        // Both ends of the drawn range are inclusive, hence N - 1.
        return values[in_.ConsumeIntegralInRange<size_t>(0, N - 1)];
    }

    // An identifier for an argument that names a `kind`: mostly a live one, else one of
    // another kind, a released one, a device or a made-up one.
    int32_t id(Kind kind) {
        // Six of ten choices take a live object of the kind, and one each takes any live object, a
        // released identifier or a device number. Choice 9 leaves the pool empty on purpose.
        const uint8_t choice = in_.ConsumeIntegral<uint8_t>() % 10;
        std::vector<int32_t> pool;
        if (choice < 6) pool = m_.liveOf(kind);
        if (choice == 6)
            for (const auto& entry : m_.live()) pool.push_back(entry.first);
        if (choice == 7) pool = m_.released();
        if (choice == 8)
            for (int32_t d = 0; d < m_.devices(); ++d) pool.push_back(d);
        // An empty pool also arises when a choice finds nothing: with no live buffer, choice 3 for
        // Kind::Buffer ends at kMadeUp. Only choice 9 gives the identifier just past those in use.
        if (pool.empty()) return choice == 9 ? nextUnissued() : pick(kMadeUp);
        return pool[in_.ConsumeIntegralInRange<size_t>(0, pool.size() - 1)];
    }

    // Five of eight draws give a valid device. The rest go through id(), which may give a buffer,
    // a made-up number or again a device, so callers can only require a status or a new identifier
    // as the answer. There must be at least one device, or the range would be empty.
    int32_t device() {
        const uint8_t choice = in_.ConsumeIntegral<uint8_t>() % 8;
        if (choice < 5) return in_.ConsumeIntegralInRange<int32_t>(0, m_.devices() - 1);
        return id(Kind::Buffer);
    }

    // fresh() fails on any identifier at or above bound(), and bound() does not shrink while calls
    // are drawn, so this number is one that fresh() has not accepted.
    int32_t nextUnissued() const { return static_cast<int32_t>(bound()); }

    void* hostPointer() {
        switch (in_.ConsumeIntegral<uint8_t>() % 4) {
            case 0:
                return nullptr;
            case 1:
                return areaA;
            case 2:
                return areaB;
            default:
                return areaA + 4;
        }
    }

    // Each listed bit is set or left out by one boolean of the input. One byte value in 256 also
    // mixes in arbitrary bits, so that unknown settings reach the plugin now and then without
    // spoiling most calls.
    uint32_t settings(std::initializer_list<uint32_t> bits) {
        uint32_t word = 0;
        for (uint32_t bit : bits)
            if (in_.ConsumeBool()) word |= bit;
        if (in_.ConsumeIntegral<uint8_t>() == 0xff) word |= in_.ConsumeIntegral<uint32_t>();
        return word;
    }

    // Braces evaluate their elements from left to right, so x, y and z take the input in a fixed
    // order and a saved input replays the same way whatever the compiler.
    orv_dim3 dim3() { return {pick(kGeometry), pick(kGeometry), pick(kGeometry)}; }

    // ---- Checking results ----------------------------------------------------------------

    static void status(const char* function, int32_t result) {
        // Zero passes; a negative result passes only when orvGetStatusName() has a non-empty name
        // for it. A positive result is a fault, since these functions hand out no identifiers.
        if (result > 0 || (result < 0 && orvGetStatusName(result)[0] == '\0'))
            fail("%s answered %d, which is no status", function, result);
    }

    // A call on an identifier the model holds as no live object of `kind` must be refused.
    void refused(const char* function, int32_t result, int32_t object, Kind kind) {
        status(function, result);
        onlyLive(function, result, object, kind);
    }

    // The same for a function that makes an object, whose success is an identifier.
    void onlyLive(const char* function, int32_t result, int32_t object, Kind kind) {
        // Only success on a dead identifier is a fault; a live object may still be refused for
        // another argument. Kept objects are exempt because the plugin still holds them although
        // find() no longer lists them among this input's objects.
        if (m_.find(object, kind) == nullptr && !m_.kept(object) && result >= 0)
            fail("%s accepted identifier %d, which names no live object of its kind", function,
                 object);
    }

    // The result of a function that makes an object: a status, or an identifier no one holds.
    bool fresh(const char* function, int32_t result) {
        if (result < 0) {
            status(function, result);
            return false;
        }
        // The checks come before the counters change, so the result is measured against the
        // identifiers in use before this object. A result that is held or too large ends the
        // process, so false is returned only for a negative result, and callers may test for that
        // instead.
        if (m_.held(result)) fail("%s handed out %d, which a live object holds", function, result);
        if (static_cast<uint64_t>(result) >= bound())
            fail("%s handed out %d: identifiers grow past the %zu ever held at once", function,
                 result, static_cast<size_t>(bound()));
        ++creates_;
        // The new object may have taken the identifier released last, so tearDown() must not
        // expect that one to come back until another release sets last_ again.
        last_ = -1;
        return true;
    }

    // No more identifiers than the devices, the objects kept for the process and the most an
    // input made can be in use at once; one beyond that means a release lost one.
    uint64_t bound() const {
        // With 1 device, nothing kept, no base libraries, a highest earlier count of 5 and 3
        // objects so far, the bound is 1 + 0 + 0 + 5 + 2 = 8, so identifiers 0 to 7 pass. Releases
        // do not lower creates_, so the bound allows for an input that held all its objects at
        // once.
        return m_.devices() + m_.keptCount() + p_.baseLibraries.size() +
               std::max(p_.maxCreates, creates_) + 2;
    }

    // ---- The calls -----------------------------------------------------------------------

    void call() {
        // Building a runnable command and running a schedule take several calls each: they
        // are drawn more often than the rest.
        switch (in_.ConsumeIntegralInRange<int>(0, 39)) {
            // Of the 40 values, 32 to 35 build a launch, while 21 and 36 to 39 run a schedule;
            // every other value has a call of its own. Renumbering the cases changes what saved
            // inputs do.
            case 0:
                return createBuffer();
            case 1:
                return propertyQuery("orvGetBufferProperty", api_.orvGetBufferProperty,
                                     Kind::Buffer);
            case 2:
                return copyBuffer();
            case 3:
                return fillBuffer();
            case 4:
                return release("orvReleaseBuffer", api_.orvReleaseBuffer, Kind::Buffer);
            case 5:
                return createLibraryFromFile();
            case 6:
                return createLibrary();
            case 7:
                return propertyQuery("orvGetLibraryProperty", api_.orvGetLibraryProperty,
                                     Kind::Library, false);
            case 8:
                return release("orvReleaseLibrary", api_.orvReleaseLibrary, Kind::Library);
            case 9:
                return getKernel();
            case 10:
                return propertyQuery("orvGetKernelProperty", api_.orvGetKernelProperty,
                                     Kind::Kernel);
            case 11:
                return release("orvReleaseKernel", api_.orvReleaseKernel, Kind::Kernel);
            case 12:
                return createEvent();
            case 13:
                return eventCall("orvSignalEvent", api_.orvSignalEvent);
            case 14:
                return eventCall("orvWaitEvent", api_.orvWaitEvent);
            case 15:
                return release("orvReleaseEvent", api_.orvReleaseEvent, Kind::Event);
            case 16:
                return createStream();
            case 17:
                return propertyQuery("orvGetStreamProperty", api_.orvGetStreamProperty,
                                     Kind::Stream);
            case 18:
                return releaseStream();
            case 19:
                return createSchedule();
            case 20:
                return propertyQuery("orvGetScheduleProperty", api_.orvGetScheduleProperty,
                                     Kind::Schedule);
            case 21:
                return runSchedule();
            case 22:
                return release("orvReleaseSchedule", api_.orvReleaseSchedule, Kind::Schedule);
            case 23:
                return createCommand();
            case 24:
                return createEventCommand("orvCreateSignalCommand", api_.orvCreateSignalCommand,
                                          false);
            case 25:
                return createEventCommand("orvCreateWaitCommand", api_.orvCreateWaitCommand, true);
            case 26:
                return propertyQuery("orvGetCommandProperty", api_.orvGetCommandProperty,
                                     Kind::Command);
            case 27:
                return setArgument();
            case 28:
                return setScalar();
            case 29:
                return finalize();
            case 30:
                return runtimeQueries();
            case 31:
                // Commands hold the address of a cell, so this changes the argument of commands
                // already bound to it. safe() therefore reads the cell anew before each run
                // instead of remembering a value.
                scalars[in_.ConsumeIntegralInRange<int>(0, 7)] = pick(kScalarValues);
                return;
            case 32:
            case 33:
            case 34:
            case 35:
                return buildLaunch();
            default:
                return runSchedule();
        }
    }

    // The output pointers of a property query, by the output rule's cases.
    void queryArgs(void*& value, size_t*& size) {
        // The value pointer is null in about half of the queries and the size pointer in a
        // quarter, so the plugin meets each combination of the two.
        value = in_.ConsumeBool() ? propertyOut : nullptr;
        std::memset(propertyOut, kCanary, sizeof propertyOut);
        // The plugin may overwrite size_ through the pointer, so capacity_ keeps the size that was
        // offered. size_ has to be a member because the pointer to it is used after this method
        // returns.
        size_ = capacity_ = pick(kSizes);
        size = in_.ConsumeIntegral<uint8_t>() % 4 ? &size_ : nullptr;
    }

    template <class Fn>
    void propertyQuery(const char* function, Fn fn, Kind kind, bool checked = true) {
        // A plugin need not export every function, and a null pointer here means this one is
        // absent. Returning before any draw leaves the input bytes to the next call.
        if (fn == nullptr) return;
        const int32_t object = id(kind);
        void* value;
        size_t* size;
        queryArgs(value, size);
        const int32_t result = fn(object, pick(kProperties), value, size);
        // With checked false the answer need only be a known status, even for an identifier the
        // model holds as dead. The output is checked in both cases.
        if (checked)
            refused(function, result, object, kind);
        else
            status(function, result);
        written(function, value, size, result);
    }

    // The output rule: nothing is written past the capacity the caller gave, and a value
    // written is no larger than it.
    void written(const char* function, void* value, size_t* size, int32_t result) {
        if (value == nullptr) return;
        // Without a size the caller has promised no room, so the capacity counts as 0 and not one
        // byte may change. With a capacity of 7, an 8-byte value that reaches byte 7 is caught by
        // the loop; with the full size of propertyOut the loop has nothing to look at.
        const size_t capacity = size != nullptr ? capacity_ : 0;
        for (size_t i = capacity; i < sizeof propertyOut; ++i)
            if (propertyOut[i] != kCanary)
                fail("%s wrote byte %zu of an output of %zu bytes", function, i, capacity);
        if (result == ORV_Success && size != nullptr && size_ > capacity)
            fail("%s wrote %zu bytes into %zu", function, size_, capacity);
    }

    void runtimeQueries() {
        void* value;
        size_t* size;
        queryArgs(value, size);
        const int32_t property = pick(kProperties);
        switch (in_.ConsumeIntegral<uint8_t>() % 3) {
            case 0: {
                const int32_t result = api_.orvGetRuntimeProperty(property, value, size);
                status("orvGetRuntimeProperty", result);
                return written("orvGetRuntimeProperty", value, size, result);
            }
            case 1: {
                const int32_t result = api_.orvGetDeviceProperty(device(), property, value, size);
                status("orvGetDeviceProperty", result);
                return written("orvGetDeviceProperty", value, size, result);
            }
            default:
                if (api_.orvGetDevicePropertyFromPath)
                    status("orvGetDevicePropertyFromPath",
                           api_.orvGetDevicePropertyFromPath(in_.ConsumeBool() ? "/" : nullptr,
                                                             property, value, size));
        }
    }

    template <class Fn>
    void release(const char* function, Fn fn, Kind kind) {
        // The identifier is drawn only when the function exists. The overload below takes one
        // already chosen, which lets tearDown() release everything under the same checks.
        if (fn != nullptr) release(function, fn, kind, id(kind));
    }

    template <class Fn>
    void release(const char* function, Fn fn, Kind kind, int32_t object) {
        // The commands and the path are copied out before forget() drops the object that holds
        // them. A live object must be released successfully; for a dead one refused() has already
        // made sure that the plugin declined, and the model stays as it is.
        Object* live = m_.find(object, kind);
        const std::vector<int32_t> commands = live ? live->commands : std::vector<int32_t>{};
        const int path = live && kind == Kind::Library ? live->path : -1;
        const int32_t result = fn(object);
        refused(function, result, object, kind);
        if (live == nullptr) return;
        if (result != ORV_Success)
            fail("%s of live %d answered %s", function, object, orvGetStatusName(result));
        m_.forget(object);
        // Releasing a schedule ends its commands too, so their identifiers leave the live set with
        // it.
        for (int32_t c : commands) m_.forget(c);
        // Once no library of the path is live its code may be unmapped. Raising the count makes
        // the loads stored in older kernels and commands differ from it, so safe() turns them down
        // even after the same file is loaded again.
        if (path >= 0 && !m_.libraryPathLive(path)) ++p_.unloads[path];
        // For a schedule this is its own identifier and not that of one of its commands: the
        // plugin is expected to give the schedule's identifier back last.
        last_ = object;
    }

    // Bytes of a shape by the buffer rule; none when they do not fit 64 bits.
    static std::optional<uint64_t> byteSize(const orv_shape& shape) {
        if (shape.rank > ORV_MAX_RANK) return std::nullopt;
        const uint64_t* extents = shape.extents;
        // A zero extent settles the size before anything is multiplied. Otherwise 2^40 x 2^40 x 0
        // would be dropped as too large after the second factor, although the shape is empty.
        if (std::find(extents, extents + shape.rank, 0) != extents + shape.rank) return 0;
        unsigned __int128 count = 1;
        for (uint32_t i = 0; i < shape.rank; ++i) {
            // Before each step count is below 2^64 and so is the extent, so the product fits 128
            // bits and the test that follows sees its true value. With rank 0 the count stays 1,
            // one element.
            count *= extents[i];
            if (count > std::numeric_limits<uint64_t>::max()) return std::nullopt;
        }
        // A type of 0 bits counts one byte per element. Otherwise elements become bytes by way of
        // bits: 3 x 4 elements of 32 bits give 12 * 32 / 8 = 48.
        const uint32_t bits = orvGetDataTypeSizeBits(shape.dataType);
        const unsigned __int128 bytes = bits == 0 ? count : count * bits / 8;
        if (bytes > std::numeric_limits<uint64_t>::max()) return std::nullopt;
        return static_cast<uint64_t>(bytes);
    }

    void createBuffer() {
        orv_shape shape{};
        shape.dataType = in_.ConsumeBool() ? ORV_DataType_F32 : in_.ConsumeIntegral<uint8_t>();
        shape.rank = in_.ConsumeIntegralInRange<uint32_t>(0, 9);
        // Extents past the rank get arbitrary bytes instead of zeros, so a plugin that reads more
        // of them than the rank allows works with a different shape.
        for (uint32_t i = 0; i < ORV_MAX_RANK; ++i)
            shape.extents[i] = i < shape.rank ? pick(kExtents) : in_.ConsumeIntegral<uint8_t>();
        const uint32_t bits = settings({ORV_BUFFER_CALLER_MEMORY, ORV_BUFFER_OWNED_MEMORY});
        const std::optional<uint64_t> bytes = byteSize(shape);
        // The plugin reads (or, as caller memory, uses) byte size bytes at the host pointer.
        void* host = hostPointer();
        // The size must fit behind the least generous host pointer, areaA + 4. A larger or unknown
        // size goes in with a null pointer, so the plugin is still asked for it but has no host
        // memory to run past.
        const bool fits = bytes && *bytes <= kAreaBytes - 4;
        if (!fits) host = nullptr;
        if ((bits & ORV_BUFFER_CALLER_MEMORY) && (bits & ORV_BUFFER_OWNED_MEMORY)) host = nullptr;
        // Caller memory is device memory there, which the release frees: no host pointer.
        if ((bits & ORV_BUFFER_CALLER_MEMORY) && plugin().callerMemoryOnDevice) host = nullptr;
        const int32_t result = api_.orvCreateBuffer(device(), host, bits, shape);
        if (!fresh("orvCreateBuffer", result)) return;
        Object& buffer = m_.add(result, Kind::Buffer);
        // kernelBytes is set only for float buffers whose memory is known to hold that many bytes.
        // Caller memory without a host pointer does not count, and a buffer without kernelBytes is
        // neither chosen by buildLaunch() nor accepted by safe().
        const bool callerMemory = bits & ORV_BUFFER_CALLER_MEMORY;
        const bool floats = shape.dataType == ORV_DataType_F32 && bytes;
        if (floats && (!callerMemory || (host != nullptr && fits))) buffer.kernelBytes = *bytes;
        // An unknown size is stored as the largest 64-bit value, so that copyPointer() finds it
        // too big for the host areas. The assignment also replaces facts left by an earlier buffer
        // with the same identifier.
        buffers_[result] = {bytes.value_or(~uint64_t{0}), callerMemory ? host : nullptr};
    }

    // What copies need to know about a buffer, keyed by identifier. Entries stay after a release,
    // so copyPointer() asks the model whether the buffer is live before it relies on one.
    struct BufferFacts {
        uint64_t bytes;
        void* callerMemory;
    };

    // A host pointer that holds the whole buffer, or null when none does.
    void* copyPointer(int32_t buffer) {
        void* host = hostPointer();
        auto it = buffers_.find(buffer);
        // For a dead identifier any pointer will do, since the call must be refused. A live buffer
        // gets its own caller memory, when it has some and the input says so, or an area only if
        // the whole buffer fits in it.
        if (m_.find(buffer, Kind::Buffer) == nullptr || it == buffers_.end()) return host;
        if (in_.ConsumeBool() && it->second.callerMemory) return it->second.callerMemory;
        return it->second.bytes <= kAreaBytes - 4 ? host : nullptr;
    }

    void copyBuffer() {
        const int32_t buffer = id(Kind::Buffer);
        void* host = copyPointer(buffer);
        refused("orvCopyBuffer",
                api_.orvCopyBuffer(buffer, host, in_.ConsumeIntegral<uint8_t>() % 4), buffer,
                Kind::Buffer);
    }

    void fillBuffer() {
        const int32_t buffer = id(Kind::Buffer);
        const uint32_t sizes[] = {0, 1, 2, 3, 4, 8, 16, 0xffffffffu};
        uint32_t valueSize = pick(sizes);
        const void* value = in_.ConsumeBool() ? areaB : nullptr;
        // The plugin may read valueSize bytes at value, so the size 0xffffffff goes with a null
        // pointer instead of areaB.
        if (valueSize > kAreaBytes) value = nullptr;
        refused("orvFillBuffer", api_.orvFillBuffer(buffer, value, valueSize), buffer,
                Kind::Buffer);
    }

    int pathOf(int32_t library) const {
        // startDriver() loads base library i from paths[i], so the position in baseLibraries is
        // the path index. This holds only for identifiers in that list.
        auto it = std::find(p_.baseLibraries.begin(), p_.baseLibraries.end(), library);
        return static_cast<int>(it - p_.baseLibraries.begin());
    }

    // Libraries the plugin never gives back are loaded from a budget, so that a long run does
    // not fill the process with copies of the same module.
    bool mayLoad() const { return plugin().releasesLibraries || p_.libraryBudget > 0; }

    void addLibrary(const char* function, int32_t result, int path) {
        if (!fresh(function, result)) return;
        m_.add(result, Kind::Library).path = path;
        // try_emplace() starts a count at 0 only for a path seen for the first time. A count from
        // earlier inputs must survive, as kernels are compared with it.
        if (path >= 0) p_.unloads.try_emplace(path, 0);
        if (!plugin().releasesLibraries) --p_.libraryBudget;
    }

    void createLibraryFromFile() {
        int path = in_.ConsumeIntegralInRange<int>(-1, static_cast<int>(p_.paths.size()) - 1);
        // Only real libraries are held back when the budget is spent. The junk paths behind
        // kernelPaths stay available, and -1 stands for a null path.
        if (path >= 0 && static_cast<size_t>(path) < p_.kernelPaths && !mayLoad()) path = -1;
        const char* text = path >= 0 ? p_.paths[path].c_str() : nullptr;
        addLibrary("orvCreateLibraryFromFile", api_.orvCreateLibraryFromFile(device(), text), path);
    }

    void createLibrary() {
        static const std::array<unsigned char, 256> junk{};
        // -2 passes a null pointer, -1 the block of 256 zero bytes, and 0 or more the contents of
        // a real library file. The same number is stored as the path, so an image and a file of
        // one library share their unload count, while negative values mark code that cannot be
        // matched to a kernel signature.
        int image = in_.ConsumeIntegralInRange<int>(-2, static_cast<int>(p_.images.size()) - 1);
        if (image >= 0 && !mayLoad()) image = -1;
        const void* bytes = nullptr;
        if (image >= 0) bytes = p_.images[image].data();
        if (image == -1) bytes = junk.data();
        addLibrary("orvCreateLibrary", api_.orvCreateLibrary(device(), bytes), image);
    }

    void getKernel() {
        const int32_t library = id(Kind::Library);
        std::vector<const KernelSignature*> signatures;
        for (const KernelSignature& signature : plugin().kernels) signatures.push_back(&signature);
        const char* junk[] = {nullptr, "", "no_such_kernel", "malloc"};
        // The last four choices name no kernel of the plugin's list: a null name, an empty one, an
        // unknown one, and malloc, which the process has but which is no kernel.
        const size_t choice = in_.ConsumeIntegralInRange<size_t>(0, signatures.size() + 3);
        const char* name = choice < signatures.size() ? signatures[choice]->name.c_str()
                                                      : junk[choice - signatures.size()];
        const int32_t result = api_.orvGetKernel(library, name);
        onlyLive("orvGetKernel", result, library, Kind::Library);
        if (!fresh("orvGetKernel", result)) return;
        Object& kernel = m_.add(result, Kind::Kernel);
        const Object* owner = m_.find(library, Kind::Library);
        kernel.path = owner ? owner->path : -1;
        // The count at the time of lookup dates the kernel. If the last library of its path goes
        // later, the two numbers no longer agree.
        kernel.loads = owner ? p_.unloads[owner->path] : 0;
        // A signature is given only when the library comes from the file that the signature names,
        // since a library may hold a function of the same name with other parameters. A path of -1
        // becomes a huge number in the cast and fails the comparison.
        if (choice < signatures.size() && owner &&
            static_cast<size_t>(owner->path) < p_.kernelPaths &&
            plugin().kernels[choice].library == p_.paths[owner->path])
            kernel.signature = static_cast<int>(choice);
    }

    void createEvent() {
        if (api_.orvCreateEvent == nullptr) return;
        const int32_t result =
            api_.orvCreateEvent(device(), in_.ConsumeIntegralInRange<int32_t>(-1, 3));
        if (fresh("orvCreateEvent", result)) m_.add(result, Kind::Event);
    }

    template <class Fn>
    void eventCall(const char* function, Fn fn) {
        if (fn == nullptr) return;
        const int32_t event = id(Kind::Event);
        refused(function, fn(event), event, Kind::Event);
    }

    void createStream() {
        const int32_t result = api_.orvCreateStream(device());
        if (!plugin().streamsAreObjects) {
            // Here streams are only nominal: zero or a negative status is right and nothing enters
            // the model. runSchedule() then passes stream 0.
            if (result > 0) fail("orvCreateStream answered %d; streams are nominal", result);
            return status("orvCreateStream", result);
        }
        if (fresh("orvCreateStream", result)) m_.add(result, Kind::Stream);
    }

    void releaseStream() {
        if (plugin().streamsAreObjects)
            return release("orvReleaseStream", api_.orvReleaseStream, Kind::Stream);
        status("orvReleaseStream", api_.orvReleaseStream(id(Kind::Stream)));
    }

    void createSchedule() {
        const int32_t result =
            api_.orvCreateSchedule(device(), settings({ORV_SETTINGS_TIMED, ORV_SETTINGS_CAPTURE}));
        if (fresh("orvCreateSchedule", result)) m_.add(result, Kind::Schedule);
    }

    // A run of a kernel command reads and writes only inside its buffers, runs code that is
    // still loaded, and has a geometry small enough for a fuzzer or one the plugin refuses.
    bool safe(const Object& command) const {
        // Commands that launch no kernel touch no buffers and pass at once. For a launch, each
        // test below has to rule out one way for the run to leave its memory or its code, and
        // anything the model does not know counts as unsuitable.
        if (!command.launch) return true;
        if (command.kernelSignature < 0) return false;
        const KernelSignature& signature = plugin().kernels[command.kernelSignature];
        // The argument count must match exactly: a gap would leave the kernel reading an argument
        // nobody set.
        if (!signature.runnable ||
            command.argCount != static_cast<int32_t>(signature.params.size()))
            return false;
        // The code stays mapped only while some library of its path has stayed loaded.
        if (plugin().releasesLibraries && (!m_.libraryPathLive(command.kernelPath) ||
                                           p_.unloads[command.kernelPath] != command.loads))
            return false;
        const Binding& count = command.args[signature.countIndex];
        if (count.type != Binding::Scalar) return false;
        // The kernels read a 32-bit count, so only the low half of the cell matters, taken as it
        // is now and not as it was when bound.
        const uint64_t n = static_cast<uint32_t>(scalars[count.scalar]);
        for (size_t i = 0; i < signature.params.size(); ++i) {
            const Binding& arg = command.args[i];
            if (signature.params[i] == Param::Scalar) {
                if (arg.type != Binding::Scalar) return false;
                continue;
            }
            if (arg.type != Binding::Buffer) return false;
            const Object* buffer = liveBuffer(arg.buffer);
            if (buffer == nullptr) return false;
            // Buffers hold 4-byte floats, so n elements need 4 * n bytes. The output may instead
            // get one float per block: with n = 10 and grid.x = 16 it needs max(40, 64) = 64 bytes
            // and the inputs need 40.
            uint64_t needed = 4 * n;
            if (static_cast<int>(i) == signature.outIndex)
                needed = std::max<uint64_t>(needed, 4 * uint64_t{command.grid.x});
            // A buffer with no usable float memory is turned down even when n is 0 and nothing
            // would be needed.
            if (buffer->kernelBytes < needed || buffer->kernelBytes == 0) return false;
        }
        return geometryRuns(command);
    }

    const Object* liveBuffer(uint64_t serial) const {
        // Bindings record the serial of a buffer instead of its identifier, because identifiers
        // are handed out again: a later buffer with the same number must not pass for the one that
        // was bound.
        for (const auto& [id, object] : m_.live())
            if (object.kind == Kind::Buffer && object.serial == serial) return &object;
        return nullptr;
    }

    static bool geometryRuns(const Object& c) {
        const orv_dim3 g = c.grid, b = c.block;
        // True has two meanings here: the plugin refuses the launch before any kernel code runs,
        // or the launch is small enough to carry out. A grid with a zero edge belongs to the first
        // group, and so does a block of 1024 x 2 x 1 on a device that allows 1024 threads.
        if (g.x == 0 || g.y == 0 || g.z == 0) return true;
        const Plugin& pl = plugin();
        if (pl.refusesLargeLaunches) {
            // The device refuses these before anything runs.
            if (g.x > 0x7fffffffu || g.y > 65535 || g.z > 65535 || b.x == 0 || b.y == 0 ||
                b.z == 0 || b.x > 1024 || b.y > 1024 || b.z > 64 ||
                uint64_t{b.x} * b.y * b.z > 1024)
                return true;
        } else if (uint64_t{g.x} * g.y * g.z > 0x7fffffffu) {
            return true;
        }
        // What is left would really run, so it must stay within the plugin's limits for blocks and
        // block width and within 64 KiB of shared memory.
        return uint64_t{g.x} * g.y * g.z <= pl.maxBlocks && b.x <= pl.maxBlockX &&
               c.shared <= (1u << 16);
    }

    bool scheduleRuns(const Object& schedule) const {
        // One unsuitable command rules out the whole schedule, as a run carries out all of them.
        // An empty schedule passes.
        return std::all_of(schedule.commands.begin(), schedule.commands.end(), [&](int32_t c) {
            const Object* command = m_.findAny(c);
            return command != nullptr && safe(*command);
        });
    }

    void runSchedule() {
        int32_t schedule = id(Kind::Schedule);
        // Only live schedules are screened. A dead identifier goes to the plugin as it is, because
        // the call has to be refused before anything runs.
        if (const Object* live = m_.find(schedule, Kind::Schedule); live && !scheduleRuns(*live))
            return;
        const int32_t stream = plugin().streamsAreObjects ? id(Kind::Stream) : 0;
        const uint32_t bits =
            settings({ORV_SETTINGS_TIMED, ORV_SETTINGS_CAPTURE, ORV_SETTINGS_NO_WAIT});
        refused("orvRunSchedule", api_.orvRunSchedule(schedule, stream, bits), schedule,
                Kind::Schedule);
    }

    int32_t addCommand(const char* function, int32_t result, int32_t schedule) {
        if (!fresh(function, result)) return result;
        // Commands belong to their schedule, which is how release() knows what to forget along
        // with it. A command made in something the model does not hold as a live schedule is a
        // fault.
        Object* owner = m_.find(schedule, Kind::Schedule);
        if (owner == nullptr)
            fail("%s made a command in %d, which is no schedule", function, schedule);
        owner->commands.push_back(result);
        m_.add(result, Kind::Command);
        return result;
    }

    void createCommand() {
        const int32_t schedule = id(Kind::Schedule);
        const int32_t kernel = id(Kind::Kernel);
        makeLaunch(schedule, kernel, settings({ORV_SETTINGS_TIMED}));
    }

    int32_t makeLaunch(int32_t schedule, int32_t kernel, uint32_t bits) {
        const int32_t result = api_.orvCreateCommand(schedule, kernel, bits);
        onlyLive("orvCreateCommand", result, schedule, Kind::Schedule);
        const Object* source = m_.find(kernel, Kind::Kernel);
        if (result >= 0 && source == nullptr && !m_.kept(kernel))
            fail("orvCreateCommand accepted kernel %d, which names no live kernel", kernel);
        // The facts about the kernel are copied into the command because the kernel may be
        // released before the schedule runs. A kernel the model cannot find leaves the signature
        // at -1, and safe() then keeps the command from running.
        const int signature = source ? source->signature : -1;
        const int path = source ? source->path : -1;
        const uint64_t loads = source ? source->loads : 0;
        if (addCommand("orvCreateCommand", result, schedule) < 0) return result;
        Object& command = *m_.find(result, Kind::Command);
        command.launch = true;
        command.kernelSignature = signature;
        command.kernelPath = path;
        command.loads = loads;
        return result;
    }

    // A signal command given an identifier never handed out makes an event of its own, named
    // like any other; one handed out must name a live event, as a wait command's must.
    template <class Fn>
    void createEventCommand(const char* function, Fn fn, bool waits) {
        if (fn == nullptr) return;
        const int32_t schedule = id(Kind::Schedule);
        const int32_t event = id(Kind::Event);
        const int32_t result =
            fn(schedule, event, in_.ConsumeIntegral<int32_t>(), settings({ORV_SETTINGS_TIMED}));
        onlyLive(function, result, schedule, Kind::Schedule);
        // A wait command needs a live event in addition to a live schedule. A signal command may
        // name an unknown one, so its event is looked at separately below.
        if (waits) onlyLive(function, result, event, Kind::Event);
        if (result >= 0 && !waits && m_.find(event, Kind::Event) == nullptr) {
            const std::vector<int32_t>& released = m_.released();
            if (m_.held(event) ||
                std::find(released.begin(), released.end(), event) != released.end())
                fail("%s accepted identifier %d, which was handed out and names no live event",
                     function, event);
            // The event it made took an identifier the model cannot tell, maybe a released
            // one: released identifiers are no longer sure to be refused.
            ++creates_;
            m_.forgetReleased();
        }
        addCommand(function, result, schedule);
    }

    int32_t argIndex() {
        // 63 and 64 lie on either side of the limit noteBinding() applies; -1 and 2^30 are far
        // outside it.
        const int32_t indices[] = {-1, 0, 1, 2, 3, 4, 5, 7, 31, 63, 64, 1 << 30};
        return pick(indices);
    }

    void noteBinding(int32_t command, int32_t index, Binding binding, uint32_t bits) {
        Object* target = m_.find(command, Kind::Command);
        if (target == nullptr || index < 0 || index >= 64) return;
        if (binding.type == Binding::Scalar && (bits & ORV_ARG_CONSTANT)) return;
        // The count is the highest bound index plus one, whatever the order: binding 5 and then 2
        // leaves 6. An index from kTrackedArgs up raises the count but its binding is not stored.
        target->argCount = std::max(target->argCount, index + 1);
        if (index < kTrackedArgs) target->args[index] = binding;
    }

    void setArgument() {
        const int32_t command = id(Kind::Command);
        const int32_t index = argIndex();
        const int32_t buffer = id(Kind::Buffer);
        const uint32_t bits = settings({1, 2});
        const int32_t result = api_.orvSetCommandArgument(command, index, buffer,
                                                          in_.ConsumeIntegral<uint64_t>(), bits);
        refused("orvSetCommandArgument", result, command, Kind::Command);
        if (result != ORV_Success) return;
        const Object* source = m_.find(buffer, Kind::Buffer);
        // Success on a buffer the model does not hold as live is a fault of its own, since
        // refused() has looked only at the command.
        if (source == nullptr)
            fail("orvSetCommandArgument bound %d, which names no live buffer", buffer);
        noteBinding(command, index, {Binding::Buffer, source ? source->serial : 0, -1}, bits);
    }

    void setScalar() {
        const int32_t command = id(Kind::Command);
        const int32_t index = argIndex();
        // Cell -1 stands for a null pointer; the other values pick one of the eight cells.
        const int cell = in_.ConsumeIntegralInRange<int>(-1, 7);
        const uint32_t bits = settings({ORV_ARG_CONSTANT});
        const int32_t result =
            api_.orvSetCommandScalar(command, index, cell >= 0 ? &scalars[cell] : nullptr,
                                     in_.ConsumeIntegral<uint64_t>(), bits);
        refused("orvSetCommandScalar", result, command, Kind::Command);
        if (result == ORV_Success) noteBinding(command, index, {Binding::Scalar, 0, cell}, bits);
    }

    void finalize() {
        const int32_t command = id(Kind::Command);
        const orv_dim3 grid = dim3(), block = dim3();
        const uint32_t shared = pick(kGeometry);
        const int32_t result = api_.orvFinalizeCommand(command, grid, block, shared);
        refused("orvFinalizeCommand", result, command, Kind::Command);
        // The geometry is recorded only after success, so that safe() judges the command by what
        // the plugin accepted last and not by a refused attempt.
        if (Object* target = m_.find(command, Kind::Command); target && result == ORV_Success) {
            target->grid = grid;
            target->block = block;
            target->shared = shared;
        }
    }

    // A kernel command bound as its kernel expects, with live float buffers and small sizes,
    // so that runs happen often enough to matter.
    void buildLaunch() {
        std::vector<int32_t> kernels;
        for (int32_t k : m_.liveOf(Kind::Kernel))
            if (m_.find(k, Kind::Kernel)->signature >= 0) kernels.push_back(k);
        const std::vector<int32_t> schedules = m_.liveOf(Kind::Schedule);
        // Without a known kernel, a schedule and a float buffer there is nothing to build, and the
        // method leaves before it makes any call.
        if (kernels.empty() || schedules.empty()) return;
        const int32_t kernel = kernels[in_.ConsumeIntegralInRange<size_t>(0, kernels.size() - 1)];
        const int32_t schedule =
            schedules[in_.ConsumeIntegralInRange<size_t>(0, schedules.size() - 1)];
        const KernelSignature& signature =
            plugin().kernels[m_.find(kernel, Kind::Kernel)->signature];
        std::vector<int32_t> buffers;
        for (int32_t b : m_.liveOf(Kind::Buffer))
            if (m_.find(b, Kind::Buffer)->kernelBytes > 0) buffers.push_back(b);
        if (buffers.empty()) return;
        const int32_t command = makeLaunch(schedule, kernel, settings({ORV_SETTINGS_TIMED}));
        if (command < 0) return;
        const int cell = in_.ConsumeIntegralInRange<int>(0, 7);
        // The count stays at 64 or less, which the prologue's buffers of 64 floats can hold. The
        // cell may already serve other commands, whose count changes with it; safe() looks at it
        // again before each run.
        scalars[cell] = in_.ConsumeIntegralInRange<uint32_t>(0, 64);
        for (size_t i = 0; i < signature.params.size(); ++i) {
            const int32_t index = static_cast<int32_t>(i);
            int32_t result;
            if (signature.params[i] == Param::Scalar) {
                // The other scalars read the neighbouring cell, so that they do not share the
                // count's: for cell 7 that is (7 + 1) % 8 = 0.
                const int use = static_cast<int>(i) == signature.countIndex ? cell : (cell + 1) % 8;
                result = api_.orvSetCommandScalar(command, index, &scalars[use], 0, 0);
                if (result == ORV_Success)
                    noteBinding(command, index, {Binding::Scalar, 0, use}, 0);
            } else {
                const int32_t b =
                    buffers[in_.ConsumeIntegralInRange<size_t>(0, buffers.size() - 1)];
                result = api_.orvSetCommandArgument(command, index, b, 0, 0);
                if (result == ORV_Success)
                    noteBinding(command, index,
                                {Binding::Buffer, m_.find(b, Kind::Buffer)->serial, -1}, 0);
            }
            // Everything bound here is live and in range, so unlike in the randomly drawn calls a
            // refusal is itself a fault.
            if (result != ORV_Success)
                fail("binding argument %zu of live command %d answered %s", i, command,
                     orvGetStatusName(result));
        }
        const orv_dim3 grid{in_.ConsumeIntegralInRange<uint32_t>(1, 8), 1, 1};
        const orv_dim3 block{in_.ConsumeIntegralInRange<uint32_t>(1, 8), 1, 1};
        // One float of shared memory per thread of the block: 8 threads get 32 bytes.
        const uint32_t shared = 4 * block.x;
        if (int32_t result = api_.orvFinalizeCommand(command, grid, block, shared);
            result != ORV_Success)
            fail("orvFinalizeCommand of live command %d answered %s", command,
                 orvGetStatusName(result));
        Object& target = *m_.find(command, Kind::Command);
        target.grid = grid;
        target.block = block;
        target.shared = shared;
    }

    // What most runs need, made through the same checked calls: every kernel to run, a
    // schedule, float buffers and one command bound to them.
    void prologue() {
        const Plugin& pl = plugin();
        for (size_t k = 0; k < pl.kernels.size(); ++k) {
            if (!pl.kernels[k].runnable) continue;
            const int path = static_cast<int>(
                std::find(p_.paths.begin(), p_.paths.end(), pl.kernels[k].library) -
                p_.paths.begin());
            // A live library of the same file is used again, such as a base library or one loaded
            // for an earlier kernel of this loop. Only when there is none is the file loaded,
            // which for a valid path on device 0 must succeed.
            int32_t library = -1;
            for (int32_t l : m_.liveOf(Kind::Library))
                if (m_.find(l, Kind::Library)->path == path) library = l;
            if (library < 0) {
                const int32_t result = api_.orvCreateLibraryFromFile(0, p_.paths[path].c_str());
                if (!fresh("orvCreateLibraryFromFile", result))
                    fail("cannot load %s: %s", p_.paths[path].c_str(), orvGetStatusName(result));
                m_.add(result, Kind::Library).path = path;
                library = result;
            }
            const int32_t kernel = api_.orvGetKernel(library, pl.kernels[k].name.c_str());
            if (!fresh("orvGetKernel", kernel))
                fail("no kernel %s: %s", pl.kernels[k].name.c_str(), orvGetStatusName(kernel));
            Object& object = m_.add(kernel, Kind::Kernel);
            object.path = path;
            object.signature = static_cast<int>(k);
            // The count may be above 0 when earlier inputs unloaded this file. Taking the current
            // one marks the kernel as belonging to the code that is loaded now.
            object.loads = p_.unloads[path];
        }
        const int32_t schedule = api_.orvCreateSchedule(0, 0);
        if (!fresh("orvCreateSchedule", schedule))
            fail("orvCreateSchedule on device 0 answered %s", orvGetStatusName(schedule));
        m_.add(schedule, Kind::Schedule);
        orv_shape shape{};
        shape.dataType = ORV_DataType_F32;
        shape.rank = 1;
        shape.extents[0] = 64;
        for (int i = 0; i < 3; ++i) {
            // No settings are given, so the buffer is not caller memory; areaB serves as the host
            // pointer and holds far more than the 256 bytes of the shape.
            const int32_t buffer = api_.orvCreateBuffer(0, areaB, 0, shape);
            if (!fresh("orvCreateBuffer", buffer))
                fail("orvCreateBuffer of 64 floats answered %s", orvGetStatusName(buffer));
            m_.add(buffer, Kind::Buffer).kernelBytes = 64 * sizeof(float);
            buffers_[buffer] = {64 * sizeof(float), nullptr};
        }
        buildLaunch();
    }

    // ---- The end of an input -------------------------------------------------------------

    void releaseAll(Kind kind, const char* function, int32_t (*fn)(int32_t)) {
        for (int32_t object : m_.liveOf(kind)) release(function, fn, kind, object);
    }

    void tearDown() {
        // Schedules go first and take their commands with them, so that no command is left to
        // refer to the events, kernels and buffers released afterwards. Kernels go before the
        // libraries they came from.
        releaseAll(Kind::Schedule, "orvReleaseSchedule", api_.orvReleaseSchedule);
        if (api_.orvReleaseEvent) releaseAll(Kind::Event, "orvReleaseEvent", api_.orvReleaseEvent);
        if (plugin().streamsAreObjects)
            releaseAll(Kind::Stream, "orvReleaseStream", api_.orvReleaseStream);
        if (plugin().releasesLibraries) {
            releaseAll(Kind::Kernel, "orvReleaseKernel", api_.orvReleaseKernel);
            releaseAll(Kind::Library, "orvReleaseLibrary", api_.orvReleaseLibrary);
        }
        releaseAll(Kind::Buffer, "orvReleaseBuffer", api_.orvReleaseBuffer);
        // Base libraries have a term of their own in bound(). Keeping them as well would count
        // them twice and let lost identifiers go unnoticed.
        for (int32_t base : p_.baseLibraries) m_.forget(base);
        // Whatever is still live, such as kernels of a plugin that never gives libraries back, is
        // marked as kept: later inputs then neither expect its identifier to be refused nor count
        // it as lost. The loop walks a copy of the live map, so keep() may change the original.
        for (const auto& [object, unused] : std::map<int32_t, Object>(m_.live())) m_.keep(object);
        m_.clearInput();
        // Taken before the probing schedule below, so that this one is not counted among the
        // objects of the input.
        p_.maxCreates = std::max(p_.maxCreates, creates_);

        // Released identifiers are reused, the last one first.
        const int32_t next = api_.orvCreateSchedule(0, 0);
        // This comparison has to come before fresh(), which sets last_ to -1. When nothing was
        // released after the last creation, last_ is negative and any new identifier will do.
        if (last_ >= 0 && next != last_)
            fail("after releasing everything orvCreateSchedule answered %d, not %d", next, last_);
        if (!fresh("orvCreateSchedule", next))
            fail("orvCreateSchedule on device 0 answered %s", orvGetStatusName(next));
        // The probing schedule was never entered in the model, so it is released directly and not
        // through release().
        if (int32_t result = api_.orvReleaseSchedule(next); result != ORV_Success)
            fail("orvReleaseSchedule of %d answered %s", next, orvGetStatusName(result));
        // Runs last, when the objects of the input and the probing schedule have been given back.
        if (plugin().checkIdle) plugin().checkIdle();
    }

    FuzzedDataProvider& in_;
    Process& p_;
    const Api& api_;
    Model& m_;
    std::map<int32_t, BufferFacts> buffers_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t creates_ = 0;
    // The identifier released most recently, as long as nothing has been created since; -1
    // otherwise.
    int32_t last_ = -1;
};

// Reads in binary mode, so that the image reaches orvCreateLibrary() byte for byte. A file that
// cannot be opened ends the process.
std::vector<char> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot read %s", path.c_str());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

// Prepares the process for all inputs and has to run before the first one, with at least one
// device. The steps build on one another: functions are resolved before any is called, and the
// real paths are complete before they are counted and read.
void startDriver(int32_t devices) {
    Process& p = process();
    p.api = resolveApi();
    // These are called without a null test, in part at the end of every input, so a plugin that
    // lacks one of them is turned away at the start with a clear message.
    for (const char* name : {"orvCreateBuffer", "orvReleaseBuffer", "orvCreateSchedule",
                             "orvReleaseSchedule", "orvGetKernel"})
        if (dlsym(RTLD_DEFAULT, name) == nullptr) fail("the plugin exports no %s", name);
    p.model.setDevices(devices);
    // Several kernels may come from one library; each file is listed once, so that a path index
    // stands for exactly one file.
    for (const KernelSignature& signature : plugin().kernels)
        if (std::find(p.paths.begin(), p.paths.end(), signature.library) == p.paths.end())
            p.paths.push_back(signature.library);
    // The count is taken and the images are read before the junk is appended. That keeps images in
    // step with the front of paths and makes every index from kernelPaths up a junk path.
    p.kernelPaths = p.paths.size();
    for (const std::string& path : p.paths) p.images.push_back(readFile(path));
    for (const char* junk : {"", "/nonexistent/library.so", "/", "/proc/self/status"})
        p.paths.emplace_back(junk);
    if (!plugin().releasesLibraries) {
        // A plugin that never gives libraries back gets one copy of each here, which all inputs
        // share. They are loaded in path order, as pathOf() relies on.
        for (size_t i = 0; i < p.kernelPaths; ++i) {
            const int32_t library = p.api.orvCreateLibraryFromFile(0, p.paths[i].c_str());
            if (library < 0)
                fail("cannot load %s: %s", p.paths[i].c_str(), orvGetStatusName(library));
            p.baseLibraries.push_back(library);
        }
    }
}

}  // namespace orv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Process state carries over from earlier inputs, so kept objects and counts can influence
    // what this input does. Faults end the process in fail(), so a return always means that the
    // input passed.
    orv::fuzz::Sequence(in).run();
    return 0;
}
