// The host architecture has no user mode: no program can be started.
#include <cerrno>

extern "C" int kernel_exec_program(const char *, const char *const[], const char *const[]) { return -ENOEXEC; }
