// Stand-ins of what the tests reach that is not in the tree yet or that a
// test must watch; each goes when its real code is merged.
#include "sync_neighbours.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/scsi/scsi_device.h>

extern "C" {

// The block tests' board has no high memory.
unsigned long totalhigh_pages;

}

#include <orvane/blkdev.h>
#include <orvane/scsi/scsi_host.h>
#include "../../drivers/scsi/scsi_priv.h"

// Events leave through the event sockets: recorded here.
#include <orvane/kobject_uevent.h>
std::vector<sync_uevent> sync_uevents;
extern "C" int (*fake_uevent_broadcast_hook)(struct kobject *kobj, const char *action,
					     const struct uevent_env *env);
static int record_uevent(struct kobject *kobj, const char *action, const struct uevent_env *env)
{
	sync_uevent u{action, "", {}};
	for (int i = 0; i < env->envp_idx; i++)
		u.env.push_back(env->envp[i]);
	sync_uevents.push_back(u);
	return 0;
}
void sync_record_uevents(bool on) { fake_uevent_broadcast_hook = on ? record_uevent : nullptr; }

