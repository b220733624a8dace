// The viewer's fatal-error routine, shared by every viewer library.
#pragma once

// Writes message and detail (nothing for a null detail) as one line to standard error and
// ends the process with status -1.
[[noreturn]] void fatal(const char *message, const char *detail);
