// The name of Lanvoy.exe's single-instance marker, a named mutex: one copy
// runs for each user in each session. "Local\" keeps the name in the
// session's own namespace (another session, a second user logged on at the
// same time, has its own), and the user's SID (or, where the system cannot
// give one, the user name) after the marker's base name keeps users apart
// where they share a session's namespace. The base name stays as it always
// was, so the marker remains recognisable in a list of handles.
#pragma once

#include <string>

inline constexpr wchar_t INSTANCE_MARKER_BASE[] = L"CorvaleLanvoyForSiteServer";

// "Local\CorvaleLanvoyForSiteServer-S-1-5-21-...".
std::wstring InstanceMarkerName();
