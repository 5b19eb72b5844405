// lanvoyd's settings from its environment, as a container gives them: the
// image's command line stays the same on every node, while compose files,
// Kubernetes ConfigMaps and `podman run -e` set variables.
//
//   LANVOY_SERVER=ADDRESS        what --server ADDRESS does: the address is
//                                stored and put into service
//   LANVOY_METRICS=ADDRESS:PORT  what --metrics ADDRESS:PORT does
//
// They are read for the relay alone: `lanvoyd --set-server` and `lanvoyd
// --status`, run in the same container (podman exec, kubectl exec) with the
// same environment, start no relay and read neither. The command line wins:
// a variable counts only where the command line did not give its option, so
// that an operator's one-off `podman run IMAGE --server X` overrides the
// address a compose file or ConfigMap sets for every run. A variable that
// does not count is not judged. An empty value counts as unset, so that a compose
// file may pass `${LANVOY_SERVER:-}` through. A variable that counts and
// holds what its option would refuse is an error: one line (in the user's
// language) that names the variable and the value, and lanvoyd exits 2.
#pragma once

#include <functional>
#include <string>

#include "daemon/MetricsHttp.h"

// What the command line already holds, and where the variables' values go.
struct CEnvironmentOptions {
    // --server was given; strServer is the address.
    bool bServer = false;
    std::string strServer;
    // --metrics was given; metrics is its address.
    bool bMetrics = false;
    CMetricsAddress metrics;
};

// The environment's reader: the value of a variable, or nullptr where it is
// not set (std::getenv; a map in the tests).
using FnGetEnv = std::function<const char*(const char*)>;

inline constexpr char LANVOY_SERVER_ENV[] = "LANVOY_SERVER";
inline constexpr char LANVOY_METRICS_ENV[] = "LANVOY_METRICS";

// Fills in *pOptions from the variables that count. False with the error
// line in *pError (*pOptions then as it was) when one of them is refused.
bool ReadEnvironmentOptions(const FnGetEnv& fnGetEnv, CEnvironmentOptions* pOptions,
                            std::string* pError);
