#pragma once

// What the demo programs share: status checks that stop the demo with the status's name,
// reproducible inputs and a relative comparison.
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/orv.h"

inline void check(int32_t status, const std::string& what) {
    if (status < 0) throw std::runtime_error(what + " failed: " + orvGetStatusName(status));
}

inline std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

inline bool close(double got, double want, double tolerance) {
    return std::fabs(got - want) <= tolerance * (1.0 + std::fabs(want));
}
