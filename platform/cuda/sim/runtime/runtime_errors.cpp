#include <bit>

#include "runtime_call.h"

// The code is read as the integer it is, which may be one that no enumerator names.
extern "C" const char* cudaGetErrorString(cudaError_t error) {
    const int code = std::bit_cast<int>(error);
    // Counted like every platform call; there is no result code to fail it with.
    orv::sim::call(orv::sim::Function::cudaGetErrorString,
                   [] { return orv::sim::Status::Success; });
    const char* text = orv::sim::status_text(code, orv::sim::Library::runtime);
    return text ? text : "unrecognized error code";
}
