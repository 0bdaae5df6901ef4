// Uevents: the environment of an object's event, its sequence number, and
// its delivery to the namespaces' event sockets (kobject_uevent_net.cpp)
// and to the helper program.
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/kmod.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

static const char *const kobject_actions[KOBJ_MAX] = {
	"add", "remove", "change", "move", "online", "offline",
};

char uevent_helper[UEVENT_HELPER_PATH_LEN] = "/sbin/true";
u32 uevent_helper_version;
u64 uevent_seqnum;
static DEFINE_SPINLOCK(sequence_lock);

u64 uevent_seqnum_read(void)
{
	spin_guard guard(&sequence_lock);
	return uevent_seqnum;
}

void uevent_helper_changed(void) { __atomic_fetch_add(&uevent_helper_version, 1u, __ATOMIC_RELEASE); }
EXPORT_SYMBOL(uevent_helper_changed);

int uevent_action_parse(const char *text, size_t count, enum kobject_action *result)
{
	if (count == 0)
		return -EINVAL;
	if (text[count - 1] == '\n' || text[count - 1] == '\0')
		count--;
	if (count == 0)
		return -EINVAL;
	for (int action = 0; action < KOBJ_MAX; action++) {
		if (strncmp(kobject_actions[action], text, count) != 0)
			continue;
		if (kobject_actions[action][count] != '\0')
			continue;
		*result = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(uevent_action_parse);

int add_uevent_var(struct uevent_env *env, const char *format, ...)
{
	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		printk(KERN_ERR "add_uevent_var: too many keys\n");
		WARN_ON(1);
		return -ENOMEM;
	}
	va_list args;
	va_start(args, format);
	int room = UEVENT_BUFFER_SIZE - env->buflen;
	int len = vsnprintf(&env->buf[env->buflen], (size_t)room, format, args);
	va_end(args);
	if (len >= room) {
		printk(KERN_ERR "add_uevent_var: buffer size too small\n");
		WARN_ON(1);
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}
EXPORT_SYMBOL(add_uevent_var);

// Whether the event is sent at all: 1 with its subsystem, 0 when it is
// suppressed, filtered out or nameless, -EINVAL without a set.
static int uevent_admit(struct kobject *kobj, struct kset **pkset, const char **psubsystem)
{
	// The object's own set, else the nearest ancestor's.
	struct kobject *top = kobj;
	while (!top->kset && top->parent)
		top = top->parent;
	struct kset *kset = top->kset;
	if (!kset)
		return -EINVAL;
	if (kobj->state & KOBJ_STATE_UEVENT_SUPPRESS)
		return 0;
	const struct kset_uevent_callbacks *ops = kset->uevent_ops;
	if (ops && ops->filter && !ops->filter(kset, kobj))
		return 0;
	const char *subsystem = ops && ops->name ? ops->name(kset, kobj) : kobject_name(&kset->kobj);
	if (!subsystem)
		return 0;
	*pkset = kset;
	*psubsystem = subsystem;
	return 1;
}

// The event happens: the object remembers it and it takes its number.
static __always_inline u64 uevent_take_number(struct kobject *kobj, enum kobject_action action)
{
	if (action == KOBJ_ADD)
		kobj->state |= KOBJ_STATE_ADD_UEVENT_SENT;
	else if (action == KOBJ_REMOVE)
		kobj->state |= KOBJ_STATE_REMOVE_UEVENT_SENT;
	spin_lock_inline(&sequence_lock);
	u64 seq = ++uevent_seqnum;
	spin_unlock_inline(&sequence_lock);
	return seq;
}

// The environment of an event uevent_admit let through; *pdevpath is the
// object's path, for the caller to free with the environment.
static int uevent_env_build(struct kobject *kobj, struct kset *kset, const char *subsystem,
			    enum kobject_action action, char *envp_ext[], struct uevent_env **penv,
			    char **pdevpath)
{
	const struct kset_uevent_callbacks *ops = kset->uevent_ops;

	auto *env = (struct uevent_env *)kzalloc(sizeof(struct uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		kfree(env);
		return -ENOENT;
	}
	int retval = add_uevent_var(env, "ACTION=%s", kobject_actions[action]);
	if (!retval)
		retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (!retval)
		retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	for (int i = 0; !retval && envp_ext && envp_ext[i]; i++)
		retval = add_uevent_var(env, "%s", envp_ext[i]);
	if (!retval && ops && ops->uevent)
		retval = ops->uevent(kset, kobj, env);
	if (!retval) {
		u64 seq = uevent_take_number(kobj, action);
		retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)seq);
	}
	if (retval) {
		kfree(devpath);
		kfree(env);
		return retval;
	}
	*penv = env;
	*pdevpath = devpath;
	return 0;
}

int uevent_env_prepare(struct kobject *kobj, enum kobject_action action, char *envp_ext[],
		       struct uevent_env **penv, const char **psubsystem)
{
	*penv = nullptr;
	struct kset *kset;
	const char *subsystem;
	int admitted = uevent_admit(kobj, &kset, &subsystem);
	if (admitted <= 0)
		return admitted;
	char *devpath;
	int retval = uevent_env_build(kobj, kset, subsystem, action, envp_ext, penv, &devpath);
	if (!retval) {
		kfree(devpath);
		*psubsystem = subsystem;
	}
	return retval;
}

int uevent_helper_run(struct uevent_env *env, const char *subsystem)
{
	if (!uevent_helper[0])
		return 0;
	int retval = add_uevent_var(env, "HOME=/");
	if (!retval)
		retval = add_uevent_var(env, "PATH=/sbin:/bin:/usr/sbin:/usr/bin");
	if (retval)
		return retval;
	char *argv[] = {uevent_helper, (char *)subsystem, nullptr};
	char *envp[UEVENT_NUM_ENVP + 1];
	for (int i = 0; i < env->envp_idx; i++)
		envp[i] = env->envp[i];
	envp[env->envp_idx] = nullptr;
	struct usermode_helper_request *info = call_usermodehelper_setup(argv[0], argv, envp, GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, UMH_WAIT_EXEC);
}

// An event someone may read: its environment, the sockets, the helper.
// Out of line, so that an event nobody reads keeps a small frame.
static noinline int uevent_deliver(struct kobject *kobj, struct kset *kset, const char *subsystem,
				   enum kobject_action action, char *envp_ext[])
{
	struct uevent_env *env;
	char *devpath;
	int retval = uevent_env_build(kobj, kset, subsystem, action, envp_ext, &env, &devpath);
	if (retval)
		return retval;
	retval = uevent_net_broadcast(kobj, kset, kobject_actions[action], devpath, env);
	if (uevent_helper[0])
		retval = uevent_helper_run(env, subsystem);
	kfree(devpath);
	kfree(env);
	return retval;
}

// The event's body, in line in both entry points: kobject_uevent, which
// nearly every event takes, makes no second call.
static __always_inline int uevent_send(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kset *kset;
	const char *subsystem;
	int admitted = uevent_admit(kobj, &kset, &subsystem);
	if (admitted <= 0)
		return admitted;
	// Nobody would read the event (no listener on an event socket, no
	// helper program to start): it still takes its number and marks the
	// object, and answers what the helper's start would have. The helper's
	// path is walked only for an event that is sent; while its buffer keeps
	// its version, a miss remembered for it answers without its text.
	u32 version = __atomic_load_n(&uevent_helper_version, __ATOMIC_ACQUIRE);
	if (!uevent_net_listened() && (!uevent_helper[0] || usermode_helper_missing_at(uevent_helper, version))) {
		uevent_take_number(kobj, action);
		return uevent_helper[0] ? -ENOENT : 0;
	}
	return uevent_deliver(kobj, kset, subsystem, action, envp_ext);
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	return uevent_send(kobj, action, envp_ext);
}
EXPORT_SYMBOL(kobject_uevent_env);

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return uevent_send(kobj, action, nullptr);
}
EXPORT_SYMBOL(kobject_uevent);

void kobject_uevent_run(struct kobject *const *kobjs, size_t n, enum kobject_action action)
{
	if (!n)
		return;
	struct kset *kset;
	const char *subsystem;
	u32 version = __atomic_load_n(&uevent_helper_version, __ATOMIC_ACQUIRE);
	bool silent = uevent_admit(kobjs[0], &kset, &subsystem) > 0 && !uevent_net_listened() &&
		      (!uevent_helper[0] || usermode_helper_missing_at(uevent_helper, version));
	// Each object names its set itself, so the first's answer is its own.
	for (size_t i = 1; silent && i < n; i++)
		silent = kobjs[i]->kset == kset;
	if (!silent) {
		// Read by someone (or not sent, or not one set): each on its own.
		for (size_t i = 0; i < n; i++)
			uevent_send(kobjs[i], action, nullptr);
		return;
	}
	// Nobody reads them: each admitted object is marked, and the run's
	// numbers are taken in one add (no one sees which is whose).
	u32 sent = action == KOBJ_ADD ? KOBJ_STATE_ADD_UEVENT_SENT
		   : action == KOBJ_REMOVE ? KOBJ_STATE_REMOVE_UEVENT_SENT : 0;
	size_t taken = 0;
	for (size_t i = 0; i < n; i++) {
		struct kobject *kobj = kobjs[i];
		u32 state = kobj->state;
		if (state & KOBJ_STATE_UEVENT_SUPPRESS)
			continue;
		kobj->state = state | sent;
		taken++;
	}
	spin_lock_inline(&sequence_lock);
	uevent_seqnum += taken;
	spin_unlock_inline(&sequence_lock);
}
EXPORT_SYMBOL(kobject_uevent_run);

}
