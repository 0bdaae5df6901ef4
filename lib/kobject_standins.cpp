// Stand-ins for services the library calls, replaced by the real subsystem
// (sysfs, uevents, scheduler, socket
// buffers, stack dumps) as each lands. Target image only: the host tests
// have recording fakes instead.
#ifdef ORVANE_TARGET
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/kobject_uevent.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>

extern "C" {

// No sysfs tree yet: objects have no directories to create or remove.
int sysfs_init(void) { return 0; }
int sysfs_create_file(struct kobject *, const struct attribute *) { return 0; }
int sysfs_kobject_dir_create(struct kobject *) { return 0; }
int sysfs_kobject_dir_move(struct kobject *, struct kobject *) { return 0; }
void sysfs_kobject_dir_remove(struct kobject *) {}
int sysfs_kobject_dir_rename(struct kobject *, const char *) { return 0; }
void sysfs_namespace_forget(int, const void *) {}

// No listeners before uevents are built.
int kobject_uevent_env(struct kobject *, enum kobject_action, char *[]) { return 0; }
int kobject_uevent(struct kobject *kobj, enum kobject_action action) { return kobject_uevent_env(kobj, action, nullptr); }

void dump_stack(void) {}


// No socket buffers exist before the network core: none has tail room.
int skb_tailroom(const struct sk_buff *) { return 0; }
unsigned char *skb_put(struct sk_buff *, unsigned int) { BUG(); }

}
#endif
