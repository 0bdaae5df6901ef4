// vm.syspage_uaddr, syspage_tz_string, syspage_log_level and
// syspage_chassis_type: each value is mirrored into the system page every
// process maps, so user code reads it without a system call.
#include <orvane/syspage.h>
#include <orvane/sysctl.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/init.h>
#include <orvane/errno.h>

extern "C" {

// Serves four entries under vm, each with a handler for the proc file and a strategy for the
// binary sysctl call. A write goes to the backing variable first and is then copied to that
// entry's offset in the page. The log level and chassis type share the byte_mirror functions and
// differ only in the offset. The mirrored entries return -EFAULT while syspage is null; the
// address entry reports a constant and needs no page.
u64 syspage_uaddr_value;
char syspage_tz_string_buffer[SYSPAGE_TZ_LEN];
s32 syspage_log_level_value;
s32 syspage_chassis_type_value;

int syspage_uaddr_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// Refilled on each access, so the variable needs no initialiser.
	syspage_uaddr_value = SYSPAGE_UADDR;
	return proc_dointvec(entry, write, buffer, lenp, ppos);
}

int syspage_uaddr_strategy(struct sysctl_table *, void __user *oldval, u32 __user *oldlenp, void __user *, u32)
{
	if (!oldval || !oldlenp)
		return -EINVAL;
	u32 len;
	if (get_user(len, oldlenp))
		return -EFAULT;
	// The length must be exactly eight bytes; a shorter buffer is refused, not given part of the
	// address.
	if (len != sizeof(u64))
		return -EINVAL;
	u64 v = SYSPAGE_UADDR;
	if (copy_to_user(oldval, &v, sizeof(v)) || put_user((u32)sizeof(v), oldlenp))
		return -EFAULT;
	// By sysctl convention a positive result means the request is fully handled and no default
	// copy follows.
	return 1;
}

// Copies the full SYSPAGE_TZ_LEN bytes whatever the length of the string. Callers must have
// checked that the page exists.
static void tz_mirror(void) { memcpy(syspage + SYSPAGE_OFF_TZ, syspage_tz_string_buffer, SYSPAGE_TZ_LEN); }

int syspage_tz_string_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos)
{
	// Tested before parsing, so a write cannot change the buffer while there is no page to mirror
	// it.
	if (!syspage)
		return -EFAULT;
	int r = proc_dostring(entry, write, buffer, lenp, ppos);
	// Runs whatever the result was: after a failed write the page still matches what the buffer
	// now holds.
	if (write)
		tz_mirror();
	return r;
}

int syspage_tz_string_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			       void __user *newval, u32 newlen)
{
	if (!syspage)
		return -EFAULT;
	int r = sysctl_string(entry, oldval, oldlenp, newval, newlen);
	if (newval && newlen)
		tz_mirror();
	return r;
}

static int byte_mirror_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			       loff_t *ppos, unsigned off)
{
	if (!syspage)
		return -EFAULT;
	int r = proc_dointvec(entry, write, buffer, lenp, ppos);
	// Only the low byte reaches the page: a value of 300 stays 300 in the variable but appears as
	// 44 to user code.
	if (write)
		syspage[off] = (u8)*(s32 *)entry->data;
	return r;
}

// Deals with new values only. Without one it reports success and changes nothing; otherwise the
// value must be exactly four bytes long.
static int byte_mirror_strategy(struct sysctl_table *entry, void __user *newval, u32 newlen, unsigned off)
{
	if (!syspage)
		return -EFAULT;
	if (!newval || !newlen)
		return 1;
	if (newlen != sizeof(s32))
		return -EINVAL;
	s32 *v = (s32 *)entry->data;
	if (get_user(*v, (s32 __user *)newval)) {
		*v = 0;
		return -EFAULT;
	}
	syspage[off] = (u8)*v;
	return 1;
}

int syspage_log_level_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos)
{
	return byte_mirror_handler(entry, write, buffer, lenp, ppos, SYSPAGE_OFF_LOG_LEVEL);
}

int syspage_chassis_type_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				 loff_t *ppos)
{
	return byte_mirror_handler(entry, write, buffer, lenp, ppos, SYSPAGE_OFF_CHASSIS_TYPE);
}

int syspage_log_level_strategy(struct sysctl_table *entry, void __user *, u32 __user *, void __user *newval,
			       u32 newlen)
{
	return byte_mirror_strategy(entry, newval, newlen, SYSPAGE_OFF_LOG_LEVEL);
}

int syspage_chassis_type_strategy(struct sysctl_table *entry, void __user *, u32 __user *, void __user *newval,
				  u32 newlen)
{
	return byte_mirror_strategy(entry, newval, newlen, SYSPAGE_OFF_CHASSIS_TYPE);
}

// The empty last entry marks the end of the table.
static struct sysctl_table syspage_vm_table[] = {
	{.number = 36, .name = "syspage_uaddr", .data = &syspage_uaddr_value, .maxlen = sizeof(syspage_uaddr_value),
	 .mode = 0444, .handler = syspage_uaddr_handler, .strategy = syspage_uaddr_strategy},
	{.number = 37, .name = "syspage_tz_string", .data = syspage_tz_string_buffer,
	 .maxlen = sizeof(syspage_tz_string_buffer), .mode = 0644, .handler = syspage_tz_string_handler,
	 .strategy = syspage_tz_string_strategy},
	{.number = 38, .name = "syspage_log_level", .data = &syspage_log_level_value,
	 .maxlen = sizeof(syspage_log_level_value), .mode = 0644, .handler = syspage_log_level_handler,
	 .strategy = syspage_log_level_strategy},
	{.number = 39, .name = "syspage_chassis_type", .data = &syspage_chassis_type_value,
	 .maxlen = sizeof(syspage_chassis_type_value), .mode = 0644, .handler = syspage_chassis_type_handler,
	 .strategy = syspage_chassis_type_strategy},
	{},
};
static const struct sysctl_path_entry syspage_vm_path[] = {{"vm", 2}, {nullptr, 0}};

static int syspage_sysctl_init(void)
{
	// Registration returns null on failure, which is reported as lack of memory.
	return register_sysctl_paths(syspage_vm_path, syspage_vm_table) ? 0 : -ENOMEM;
}
device_initcall(syspage_sysctl_init);
}
