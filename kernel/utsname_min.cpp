// One name record for everybody until UTS namespaces and sethostname exist.
#include <orvane/utsname.h>
#include <orvane/rwsem.h>

#ifndef ORVANE_RELEASE
#define ORVANE_RELEASE "0.0.0"
#endif
#ifndef ORVANE_BUILD_NUMBER
#define ORVANE_BUILD_NUMBER "1"
#endif

extern "C" {
struct anon_rwsem uts_sem = __ANON_RWSEM_INITIALIZER(uts_sem);
static struct uts_name boot_uts_name = {
	"Orvane", "(none)", ORVANE_RELEASE, "#" ORVANE_BUILD_NUMBER, "ppc", "(none)",
};
struct uts_name *uts_name_record(void) { return &boot_uts_name; }
}
