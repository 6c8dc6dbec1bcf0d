#include "runtime_call.h"

extern "C" const char* cudaGetErrorString(cudaError_t error) {
    // Counted like every platform call; there is no result code to fail it with.
    orv::sim::call(orv::sim::Function::cudaGetErrorString,
                   [] { return orv::sim::Status::Success; });
    const char* text = orv::sim::status_text(error, orv::sim::Library::runtime);
    return text ? text : "unrecognized error code";
}
