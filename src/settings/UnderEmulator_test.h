// Where the tests run under a user-mode emulator (the cross builds for
// routers run theirs under qemu-user), a few cannot hold: qemu ignores
// RLIMIT_AS and has no seccomp. Such a test skips there, and only there,
// saying why. The cross builds' CTest names the emulator in
// LANVOY_TEST_EMULATOR.
#pragma once

#include <cstdlib>

// The emulator the tests run under, or null when they run natively.
inline const char* TestEmulator() {
    const char* p = std::getenv("LANVOY_TEST_EMULATOR");
    return p != nullptr && *p != '\0' ? p : nullptr;
}
