// The three standard streams of a program started on POSIX. A program
// started with any of descriptors 0, 1 and 2 closed (`lanvoyd 0<&- 1>&-`, a
// careless service wrapper) would hand those numbers to the first files and
// sockets it opens, and then read its own sockets as input or write its log
// into them. OpenClosedStandardStreams, called first thing in main before
// anything opens a descriptor, puts /dev/null on every one of the three that
// is closed, so that each keeps its meaning for the program's whole life.
// Only POSIX builds use this header.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; those
// that are open stay as they are. False when one of them could not be
// filled (no /dev/null); the others are filled all the same.
bool OpenClosedStandardStreams();
