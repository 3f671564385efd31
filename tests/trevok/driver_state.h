#pragma once
// Test helpers: the driver's state as a run starts, and exchange records.
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "records.h"
#include "dos.h"
#include "runframe.h"

namespace trevok_test {

// The run's initial state with its files in `dir`.
inline void reset_state(const std::string& dir) {
    vResetState();
    std::snprintf(cPath, sizeof cPath, "%s/", dir.c_str());
}

inline int open_rw(const std::string& path) {
    return dos::open(path.c_str(), dos::RDWR | dos::CREAT | dos::TRUNC);
}

}  // namespace trevok_test
