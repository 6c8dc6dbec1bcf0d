/*
 * The orv plugin interface: one flat C interface that every compute-backend plugin exports.
 * Compiles as C11 and as C++.
 *
 * Result convention. Every exported function returns an int32_t. Zero or more is success:
 * ORV_Success (0), or the identifier of the object the function created or looked up. A
 * negative value is a status code of _orv_status. No function throws or fails otherwise.
 *
 * Identifiers. Every object a plugin hands out (device, buffer, library, kernel, event,
 * stream, schedule, command) is a non-negative int32_t of one identifier space per plugin.
 * Released identifiers are reused, most recently released first. A released, stale or
 * never-issued identifier, or one that names an object of another kind, is refused with the
 * function's invalid-identifier status (ORV_InvalidBuffer, ORV_InvalidSchedule, ...).
 *
 * Property output. Every property query writes into the caller's buffer `value`, whose
 * capacity in bytes is `*size`. Integers and reals take 8 bytes, strings their length + 1
 * (NUL included), key lists (OP_Keys) 8 bytes per property identifier.
 *   value && !size          -> ORV_InvalidArgSize, nothing written
 *   value && *size < needed -> ORV_InvalidArgValue, nothing written, *size unchanged
 *   value && *size >= needed-> value written, *size = needed, ORV_Success
 *   !value && size          -> size query: *size = needed, ORV_Success
 *   !value && !size         -> ORV_Success, nothing happens
 *
 * Name lookups (orvGet*Name, orvGet*Enum) are static functions of this header: the plugins
 * do not export them. Returned strings are static and must not be freed.
 */
#ifndef ORV_ORV_H
#define ORV_ORV_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "orv/orv_lists.h"

#ifdef __cplusplus
#define ORV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define ORV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The project's version, written only here: the build, the package files and orvinfo read it. */
#define ORV_VERSION_MAJOR 0
#define ORV_VERSION_MINOR 1
#define ORV_VERSION_PATCH 0
#define ORV_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define ORV_VERSION_TEXT(major, minor, patch) ORV_VERSION_TEXT_(major, minor, patch)
#define ORV_VERSION_STRING ORV_VERSION_TEXT(ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_PATCH)

/* Marks the functions a plugin exports; everything else in a plugin is hidden. */
#define ORV_EXPORT __attribute__((visibility("default")))

/* The data-type list carries a third column (the element size), so it gets adapters of its
 * own: ISO C and C++ before C++20 want at least one argument for a macro's "...". */
#define ORV_ENUMERATOR(name, value) name = (value),
#define ORV_DATA_TYPE_ENUMERATOR(name, value, bits) ORV_ENUMERATOR(name, value)

enum _orv_status { ORV_STATUS_LIST(ORV_ENUMERATOR) };
enum _orv_property { ORV_PROPERTY_LIST(ORV_ENUMERATOR) };
enum _orv_function { ORV_FUNCTION_LIST(ORV_ENUMERATOR) };
enum _orv_data_type { ORV_DATA_TYPE_LIST(ORV_DATA_TYPE_ENUMERATOR) };

#undef ORV_DATA_TYPE_ENUMERATOR
#undef ORV_ENUMERATOR

/* Settings bits of the settings words passed at creation and at run time. */
#define ORV_SETTINGS_TIMED 2u       /* time commands and schedules */
#define ORV_ARG_CONSTANT 2u         /* scalar argument settings: a constant, never passed on */
#define ORV_SETTINGS_CAPTURE 4u     /* GPU schedule runs: record into a graph, replay it */
#define ORV_SETTINGS_NO_WAIT 8u     /* GPU schedule runs: return without waiting */
#define ORV_BUFFER_CALLER_MEMORY 2u /* buffer creation: use the caller's memory itself */
#define ORV_BUFFER_OWNED_MEMORY 4u  /* the buffer's memory came from malloc and is freed */
#define ORV_COPY_TO_BUFFER 1u       /* orvCopyBuffer direction bit: host -> buffer */

/* Three extents passed by value: grid size (blocks) and block size (work-items). */
typedef struct orv_dim3 {
    uint32_t x;
    uint32_t y;
    uint32_t z;
} orv_dim3;

#define ORV_MAX_RANK 8

/* The shape of a buffer, passed by value and stored whole. */
typedef struct orv_shape {
    uint32_t dataType;               /* a data-type word (_orv_data_type with flag bits) */
    uint32_t rank;                   /* dimensions in use, 0 to 8; rank 0 is one element */
    uint64_t extents[ORV_MAX_RANK];  /* the first `rank` are in use */
    uint64_t reserved[ORV_MAX_RANK]; /* carried with the shape, read by nothing */
} orv_shape;

ORV_STATIC_ASSERT(sizeof(orv_dim3) == 12, "orv_dim3 is 12 bytes");
ORV_STATIC_ASSERT(sizeof(orv_shape) == 136, "orv_shape is 136 bytes");
ORV_STATIC_ASSERT(offsetof(orv_shape, extents) == 8, "extents start at byte 8");
ORV_STATIC_ASSERT(offsetof(orv_shape, reserved) == 72, "reserved words start at byte 72");

/* ---- Exported functions ------------------------------------------------------------------ */

#define ORV_EXPORTED_FUNCTIONS(X)                                                              \
    X(orvGetRuntimeProperty, (int32_t property, void* value, size_t* size))                    \
    X(orvGetDeviceProperty, (int32_t device, int32_t property, void* value, size_t* size))     \
    X(orvGetDevicePropertyFromPath,                                                            \
      (const char* path, int32_t property, void* value, size_t* size))                         \
    X(orvCreateBuffer, (int32_t device, void* host, uint32_t settings, orv_shape shape))       \
    X(orvGetBufferProperty, (int32_t buffer, int32_t property, void* value, size_t* size))     \
    X(orvCopyBuffer, (int32_t buffer, void* host, uint32_t direction))                         \
    X(orvFillBuffer, (int32_t buffer, const void* value, uint32_t valueSize))                  \
    X(orvReleaseBuffer, (int32_t buffer))                                                      \
    X(orvCreateLibrary, (int32_t device, const void* image))                                   \
    X(orvCreateLibraryFromFile, (int32_t device, const char* path))                            \
    X(orvGetLibraryProperty, (int32_t library, int32_t property, void* value, size_t* size))   \
    X(orvReleaseLibrary, (int32_t library))                                                    \
    X(orvGetKernel, (int32_t library, const char* name))                                       \
    X(orvGetKernelProperty, (int32_t kernel, int32_t property, void* value, size_t* size))     \
    X(orvReleaseKernel, (int32_t kernel))                                                      \
    X(orvCreateEvent, (int32_t device, int32_t kind))                                          \
    X(orvSignalEvent, (int32_t event))                                                         \
    X(orvWaitEvent, (int32_t event))                                                           \
    X(orvReleaseEvent, (int32_t event))                                                        \
    X(orvCreateStream, (int32_t device))                                                       \
    X(orvGetStreamProperty, (int32_t stream, int32_t property, void* value, size_t* size))     \
    X(orvReleaseStream, (int32_t stream))                                                      \
    X(orvCreateSchedule, (int32_t device, uint32_t settings))                                  \
    X(orvGetScheduleProperty, (int32_t schedule, int32_t property, void* value, size_t* size)) \
    X(orvRunSchedule, (int32_t schedule, int32_t stream, uint32_t settings))                   \
    X(orvReleaseSchedule, (int32_t schedule))                                                  \
    X(orvCreateCommand, (int32_t schedule, int32_t kernel, uint32_t settings))                 \
    X(orvCreateSignalCommand,                                                                  \
      (int32_t schedule, int32_t event, int32_t eventValue, uint32_t settings))                \
    X(orvCreateWaitCommand,                                                                    \
      (int32_t schedule, int32_t event, int32_t eventValue, uint32_t settings))                \
    X(orvGetCommandProperty, (int32_t command, int32_t property, void* value, size_t* size))   \
    X(orvSetCommandArgument,                                                                   \
      (int32_t command, int32_t index, int32_t buffer, uint64_t aux, uint32_t settings))       \
    X(orvSetCommandScalar,                                                                     \
      (int32_t command, int32_t index, const void* value, uint64_t aux, uint32_t settings))    \
    X(orvFinalizeCommand,                                                                      \
      (int32_t command, orv_dim3 gridSize, orv_dim3 blockSize, uint32_t sharedMemory))

/*
 * A prototype and a pointer type (orvCreateBuffer_fn, ...) for each exported function; a
 * host resolves them with dlsym. orvGetDevicePropertyFromPath reads none of its arguments;
 * it takes the arguments of a property query of a device named by path.
 * orvGetEventProperty has a function identifier but no plugin exports it.
 */
#define ORV_DECLARE_FUNCTION(name, params) \
    ORV_EXPORT int32_t name params;        \
    typedef int32_t(*name##_fn) params;
ORV_EXPORTED_FUNCTIONS(ORV_DECLARE_FUNCTION)
#undef ORV_DECLARE_FUNCTION

/* ---- Data types and shapes --------------------------------------------------------------- */

#define ORV_DATA_TYPE_NAME_PREFIX_LEN 13 /* "ORV_DataType_" */

static inline uint32_t orvGetDataType(uint32_t word) { return word & ORV_DataType_Mask; }

static inline uint32_t orvGetDataTypeFlags(uint32_t word) { return word & ORV_DataType_Flags_Mask; }

/* Element size in bits; it depends on the base type alone. 0 for undefined base types. */
static inline uint32_t orvGetDataTypeSizeBits(uint32_t word) {
    switch (orvGetDataType(word)) {
#define ORV_SIZE_CASE(name, value, bits) \
    case (value):                        \
        return (bits);
        ORV_DATA_TYPE_LIST(ORV_SIZE_CASE)
#undef ORV_SIZE_CASE
        default:
            return 0;
    }
}

/* Element count: 1 for rank 0, else the product of the first min(rank, 8) extents
 * (64-bit, wrapping; the plugins refuse shapes whose size does not fit). */
static inline uint64_t orvGetNumElements(const orv_shape* shape) {
    uint32_t rank = shape->rank < ORV_MAX_RANK ? shape->rank : ORV_MAX_RANK;
    uint64_t count = 1;
    for (uint32_t i = 0; i < rank; ++i) count *= shape->extents[i];
    return count;
}

/* ---- Name lookups ------------------------------------------------------------------------ */

#define ORV_NAME_ENTRY(name, value) {#name, (value)},
#define ORV_DATA_TYPE_NAME_ENTRY(name, value, bits) ORV_NAME_ENTRY(name, value)

typedef struct orv_name_entry {
    const char* name;
    int32_t value;
} orv_name_entry;

static const orv_name_entry orv_status_names[] = {ORV_STATUS_LIST(ORV_NAME_ENTRY)};
static const orv_name_entry orv_property_names[] = {ORV_PROPERTY_LIST(ORV_NAME_ENTRY)};
static const orv_name_entry orv_function_names[] = {ORV_FUNCTION_LIST(ORV_NAME_ENTRY)};
static const orv_name_entry orv_data_type_names[] = {ORV_DATA_TYPE_LIST(ORV_DATA_TYPE_NAME_ENTRY)};

#undef ORV_DATA_TYPE_NAME_ENTRY
#undef ORV_NAME_ENTRY

#define ORV_COUNT_OF(table) (sizeof(table) / sizeof((table)[0]))

ORV_STATIC_ASSERT(ORV_COUNT_OF(orv_status_names) == 68, "68 status enumerators");
ORV_STATIC_ASSERT(ORV_COUNT_OF(orv_property_names) == 47, "47 property enumerators");
ORV_STATIC_ASSERT(ORV_COUNT_OF(orv_function_names) == 34, "34 function enumerators");
ORV_STATIC_ASSERT(ORV_COUNT_OF(orv_data_type_names) == 26, "26 data-type enumerators");

/* The name of `value` in `table` less `skip` characters, or "" (tables are in value order). */
static inline const char* orv_find_name(const orv_name_entry* table, size_t count, int32_t value,
                                        size_t skip) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].value == value) return table[i].name + skip;
    return "";
}

/* The value whose enumerator is `prefix` + `name`, or `missing`. */
static inline int32_t orv_find_value(const orv_name_entry* table, size_t count, const char* prefix,
                                     const char* name, int32_t missing) {
    if (name == NULL) return missing;
    size_t prefixLength = strlen(prefix);
    for (size_t i = 0; i < count; ++i) {
        const char* full = table[i].name;
        if (strncmp(full, prefix, prefixLength) == 0 && strcmp(full + prefixLength, name) == 0)
            return table[i].value;
    }
    return missing;
}

/* 2 gives "orvCreateBuffer"; -1 and 32 give the sentinels' names; others give "". */
static inline const char* orvGetFuncName(int32_t function) {
    if (function < ORV_FUNCTION_INVALID || function > ORV_FUNCTION_CNT) return "";
    return orv_function_names[function + 1].name + 3;
}

/* "orvCreateBuffer" gives 2; an unknown name gives ORV_FUNCTION_INVALID (-1). */
static inline int32_t orvGetFuncEnum(const char* name) {
    return orv_find_value(orv_function_names, ORV_COUNT_OF(orv_function_names), "OF_", name,
                          ORV_FUNCTION_INVALID);
}

/* 30 gives "ElapsedTime"; -1 and 45 give the sentinels' names; others give "". */
static inline const char* orvGetPropName(int32_t property) {
    if (property < ORV_PROPERTY_INVALID || property > ORV_PROPERTY_CNT) return "";
    return orv_property_names[property + 1].name + 3;
}

/* "Keys" gives 11; an unknown name gives ORV_PROPERTY_INVALID (-1). */
static inline int32_t orvGetPropEnum(const char* name) {
    return orv_find_value(orv_property_names, ORV_COUNT_OF(orv_property_names), "OP_", name,
                          ORV_PROPERTY_INVALID);
}

/* -81 gives "InvalidBuffer"; a value that is no status gives "". */
static inline const char* orvGetStatusName(int32_t status) {
    return orv_find_name(orv_status_names, ORV_COUNT_OF(orv_status_names), status,
                         ORV_STATUS_PREFIX_LEN);
}

/* "InvalidBuffer" gives -81. A name that is no status (NULL included) gives 1, a value that
 * no status has, so that it cannot be mistaken for "InvalidValue". */
#define ORV_STATUS_UNKNOWN 1
static inline int32_t orvGetStatusEnum(const char* name) {
    return orv_find_value(orv_status_names, ORV_COUNT_OF(orv_status_names), "ORV_", name,
                          ORV_STATUS_UNKNOWN);
}

/* 33 gives "Block_8"; the whole word is matched, flag bits included; no match gives "". */
static inline const char* orvGetDataTypeName(int32_t word) {
    return orv_find_name(orv_data_type_names, ORV_COUNT_OF(orv_data_type_names), word,
                         ORV_DATA_TYPE_NAME_PREFIX_LEN);
}

#ifdef __cplusplus
}
#endif

#endif /* ORV_ORV_H */
