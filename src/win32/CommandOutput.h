// Where the text of a command-line answer of Lanvoy.exe goes (the help, the
// version, a refused command line, a service command's result). Lanvoy.exe
// is a GUI program, so it has no console of its own, and a command run from
// a script, a remote shell or a scheduled task must never wait on a message
// box that nobody can close: the text goes into a redirected standard
// output (a file, a pipe, or a character device such as NUL, where it is
// gone), else to the console of the program that started it, and only
// where neither exists and the process sits on an interactive window
// station into a message box. Without any of the three, the text is
// dropped; the exit code still tells.
#pragma once

#include <string>

enum class ETextPlace { OUTPUT, CONSOLE, BOX, NOWHERE };

// Shows strText (UTF-8, LF line ends) in the first place that takes it, and
// returns that place.
ETextPlace ShowCommandText(const std::string& strText);

// Whether the process's window station is one a person sees (WSF_VISIBLE):
// false for services, for a shell reached over the network and for tasks
// that run whether or not anybody is logged on.
bool IsInteractiveStation();
