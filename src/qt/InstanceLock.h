// The single-instance marker "CorvaleLanvoyForSiteServer": a per-user lock
// file in the user's runtime directory. While one copy of the program (the
// window or lanvoyd; both bind the same ports) holds it, any further start
// sees it taken. The holder keeps it until its process ends; the kernel
// releases it then, also when the process was killed, so the next start
// runs at once.
#pragma once

#include <QString>

enum class EInstanceMarker {
    FIRST_COPY,       // the marker is ours now
    ANOTHER_RUNNING,  // another live process holds it
    UNAVAILABLE,      // no marker could be made: run without the guard
};

inline constexpr char INSTANCE_MARKER_NAME[] = "CorvaleLanvoyForSiteServer";

// Tries the marker once, without waiting. A FIRST_COPY result holds it for
// the rest of the process's life.
EInstanceMarker AcquireInstanceMarker();

// Where the marker lives.
QString InstanceMarkerPath();
