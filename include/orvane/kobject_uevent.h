// include/orvane/kobject_uevent.h: telling user space about kernel
// objects: the event's environment of KEY=value strings, its sequence
// number and the helper program that receives it.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>

extern "C" {

struct kobject;
struct kset;
struct sock;
struct net_namespace;

enum kobject_action {
	KOBJ_ADD = 0,
	KOBJ_REMOVE = 1,
	KOBJ_CHANGE = 2,
	KOBJ_MOVE = 3,
	KOBJ_ONLINE = 4,
	KOBJ_OFFLINE = 5,
	KOBJ_MAX = 6,
};

#define UEVENT_NUM_ENVP 32
#define UEVENT_BUFFER_SIZE 2048
#define UEVENT_HELPER_PATH_LEN 256

struct uevent_env {
	char *envp[UEVENT_NUM_ENVP];
	s32 envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	s32 buflen;
};

// A set's say over its members' events.
struct kset_uevent_callbacks {
	int (*filter)(struct kset *kset, struct kobject *kobj);
	const char *(*name)(struct kset *kset, struct kobject *kobj);
	int (*uevent)(struct kset *kset, struct kobject *kobj, struct uevent_env *env);
	// A member-specific filter a set may forward to (the devices set hands
	// it to the device's class).
	int (*class_filter)(void *ctx, void *arg, struct kobject *kobj);
};

// A namespace's event socket (netlink protocol 15, group 1).
struct uevent_socket {
	struct list_head list;
	struct sock *sk;
};

// The program run for every event ("" runs none), set through the
// "hotplug" sysctl and /sys/kernel/uevent_helper.
extern char uevent_helper[UEVENT_HELPER_PATH_LEN];
// Changed by uevent_helper_changed, which every writer of the buffer calls
// once the new path is in place.
extern u32 uevent_helper_version;
void uevent_helper_changed(void);
// The number of the last event sent.
extern u64 uevent_seqnum;
u64 uevent_seqnum_read(void);

int add_uevent_var(struct uevent_env *env, const char *format, ...) __printf(2, 3);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
int kobject_uevent(struct kobject *kobj, enum kobject_action action);
// The events of a run of objects, in order, each as kobject_uevent sends
// it. The run's objects are of one set whose filter and name callbacks
// answer each of them as they answer the first (devices of one class, kind
// and bus): those are asked once for the run.
void kobject_uevent_run(struct kobject *const *kobjs, size_t n, enum kobject_action action);
// text names one of the actions (a trailing newline or NUL allowed): 0
// and *result, else -EINVAL.
int uevent_action_parse(const char *text, size_t count, enum kobject_action *result);

// An event's admission and environment as kobject_uevent_env makes them:
// 0 with *env set, or 0 with *env null when the event is not sent
// (suppressed, filtered, no subsystem), or an error. uevent_helper_run
// hands a built event to the helper program.
int uevent_env_prepare(struct kobject *kobj, enum kobject_action action, char *envp_ext[],
		       struct uevent_env **env, const char **subsystem);
int uevent_helper_run(struct uevent_env *env, const char *subsystem);

// Sends "action@devpath" and the environment to every namespace's event
// socket (lib/kobject_uevent_net.cpp); the result is the last socket's,
// a broadcast nobody took counting as success.
int uevent_net_broadcast(struct kobject *kobj, struct kset *kset, const char *action, const char *devpath,
			 const struct uevent_env *env);
// Whether any event socket has a listener in group 1.
bool uevent_net_listened(void);
// The per-namespace sockets and the post-core start-up call.
int uevent_net_init(struct net_namespace *net);
void uevent_net_exit(struct net_namespace *net);
int uevent_boot_init(void);

}
