// include/orvane/kobject_uevent.h: telling user space about kernel objects.
// Declarations only, until uevent sending is built.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {

struct kobject;
struct kset;

enum kobject_action {
	KOBJ_ADD = 0,
	KOBJ_REMOVE = 1,
	KOBJ_CHANGE = 2,
	KOBJ_MOVE = 3,
	KOBJ_ONLINE = 4,
	KOBJ_OFFLINE = 5,
};

#define UEVENT_NUM_ENVP 32
#define UEVENT_BUFFER_SIZE 2048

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
};

int add_uevent_var(struct uevent_env *env, const char *format, ...) __printf(2, 3);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
int kobject_uevent(struct kobject *kobj, enum kobject_action action);

}
