// Host stand-in for kexec_load (kernel/kexec.cpp), which the system-call
// table names: programs that do not test it get no page allocator behind it.
#include <cerrno>

extern "C" {
struct kexec_segment;
long sys_kexec_load(unsigned int, unsigned int, const struct kexec_segment *, unsigned int) { return -ENOSYS; }
}
