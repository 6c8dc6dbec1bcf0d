#pragma once

// The exported functions as a table generated from the interface header's export list: each
// entry knows its parameters (named as the header names them, so the role of an argument is
// read from its name) and can be called with a row of generic argument values.
#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/orv.h"

namespace conformance {

// The kinds of object an identifier can name, in the order the header lists them.
enum class Kind { Device, Buffer, Library, Kernel, Event, Stream, Schedule, Command };
inline constexpr Kind kAllKinds[] = {Kind::Device, Kind::Buffer, Kind::Library,  Kind::Kernel,
                                     Kind::Event,  Kind::Stream, Kind::Schedule, Kind::Command};

inline const char* kindName(Kind kind) {
    static const char* const names[] = {"device", "buffer", "library",  "kernel",
                                        "event",  "stream", "schedule", "command"};
    return names[static_cast<int>(kind)];
}

// The status a function answers for an identifier that names no object of `kind`.
inline int32_t invalidStatus(Kind kind) {
    static const int32_t statuses[] = {ORV_InvalidDevice,   ORV_InvalidBuffer, ORV_InvalidLibrary,
                                       ORV_InvalidKernel,   ORV_InvalidEvent,  ORV_InvalidStream,
                                       ORV_InvalidSchedule, ORV_InvalidCommand};
    return statuses[static_cast<int>(kind)];
}

// What an argument is to the table: an identifier, a pointer, the size word of a property
// query (a pointer and a capacity), a count, a shape, three extents, or a plain word.
enum class Role { Identifier, Pointer, SizeWord, Count, Shape, Extents, Plain };

struct Param {
    std::string name;
    Role role = Role::Plain;
    Kind kind = Kind::Device;  // for identifiers
};

// One argument value; the call takes the member that the parameter's type needs.
struct Arg {
    int64_t word = 0;
    const void* pointer = nullptr;
    orv_shape shape{};
    orv_dim3 dim{};

    template <class T>
    T as() const {
        if constexpr (std::is_same_v<T, orv_shape>)
            return shape;
        else if constexpr (std::is_same_v<T, orv_dim3>)
            return dim;
        else if constexpr (std::is_pointer_v<T>)
            return static_cast<T>(const_cast<void*>(pointer));
        else
            return static_cast<T>(word);
    }
};
using Args = std::vector<Arg>;

struct Function {
    std::string name;
    std::vector<Param> params;
    std::function<int32_t(const Args&)> call;

    int index(std::string_view param) const {
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].name == param) return static_cast<int>(i);
        throw std::logic_error(name + " has no parameter " + std::string(param));
    }
};

namespace detail {

inline Param classify(std::string declaration) {
    const bool pointer = declaration.find('*') != std::string::npos;
    const size_t end = declaration.find_last_not_of(" )");
    const size_t begin = declaration.find_last_of(" *(", end) + 1;
    Param param{declaration.substr(begin, end + 1 - begin)};
    for (Kind kind : kAllKinds)
        if (param.name == kindName(kind)) return {param.name, Role::Identifier, kind};
    if (param.name == "size" && pointer) return {param.name, Role::SizeWord};
    if (pointer) return {param.name, Role::Pointer};
    if (param.name == "valueSize" || param.name == "sharedMemory" || param.name == "index")
        return {param.name, Role::Count};
    if (param.name == "shape") return {param.name, Role::Shape};
    if (param.name == "gridSize" || param.name == "blockSize") return {param.name, Role::Extents};
    static const char* const plain[] = {"property", "settings",   "direction",
                                        "kind",     "eventValue", "aux"};
    for (const char* name : plain)
        if (param.name == name) return param;
    throw std::logic_error("no role for the parameter " + param.name);
}

// The parameters of a parameter list as the header spells it: "(int32_t buffer, ...)".
inline std::vector<Param> parseParams(std::string_view list) {
    std::vector<Param> params;
    size_t start = 1;
    for (size_t comma; (comma = list.find(',', start)) != std::string_view::npos; start = comma + 1)
        params.push_back(classify(std::string(list.substr(start, comma - start))));
    params.push_back(classify(std::string(list.substr(start))));
    return params;
}

template <class... P, size_t... I>
int32_t invoke(int32_t (*fn)(P...), const Args& args, std::index_sequence<I...>) {
    return fn(args.at(I).template as<P>()...);
}

template <class... P>
std::function<int32_t(const Args&)> caller(int32_t (*fn)(P...), size_t& arity) {
    arity = sizeof...(P);
    return [fn](const Args& args) { return invoke(fn, args, std::index_sequence_for<P...>{}); };
}

}  // namespace detail

// Every function of the export list that `plugin` (a dlopen handle) exports.
inline std::vector<Function> exportedFunctions(void* plugin) {
    std::vector<Function> table;
#define ORV_TABLE_ENTRY(fname, fparams)                                              \
    if (void* symbol = dlsym(plugin, #fname)) {                                      \
        size_t arity = 0;                                                            \
        Function entry{#fname, detail::parseParams(#fparams),                        \
                       detail::caller(reinterpret_cast<fname##_fn>(symbol), arity)}; \
        if (entry.params.size() != arity) throw std::logic_error("misread " #fname); \
        table.push_back(std::move(entry));                                           \
    }
    ORV_EXPORTED_FUNCTIONS(ORV_TABLE_ENTRY)
#undef ORV_TABLE_ENTRY
    return table;
}

}  // namespace conformance
