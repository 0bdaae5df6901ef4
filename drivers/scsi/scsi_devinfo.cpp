// drivers/scsi/scsi_devinfo.cpp: the device-info tables, the quirk flags
// the scan looks up by INQUIRY vendor and model.
#include <orvane/scsi/scsi_devinfo.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/kstrtox.h>
#include <orvane/mm.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include "scsi_priv.h"

extern "C" {

namespace {

// A source row of the built-in list. make_builtin_entries converts the rows at compile time, and
// lookups walk the converted entries, not these.
struct builtin_row {
	const char *vendor;
	const char *model;
	u32 flags;
};

// Earlier rows win a lookup; the order is the order of the listing.
constexpr builtin_row scsi_static_device_list[] = {
	{"Aashima", "IMAGERY 2400SP", 0x1},
	{"CHINON", "CD-ROM CDS-431", 0x1},
	{"CHINON", "CD-ROM CDS-535", 0x1},
	{"DENON", "DRD-25X", 0x1},
	{"HITACHI", "DK312C", 0x1},
	{"HITACHI", "DK314C", 0x1},
	{"IBM", "2104-DU3", 0x1},
	{"IBM", "2104-TU3", 0x1},
	{"IMS", "CDD521/10", 0x1},
	{"MAXTOR", "XT-3280", 0x1},
	{"MAXTOR", "XT-4380S", 0x1},
	{"MAXTOR", "MXT-1240S", 0x1},
	{"MAXTOR", "XT-4170S", 0x1},
	{"MAXTOR", "XT-8760S", 0x1},
	{"MEDIAVIS", "RENO CD-ROMX2A", 0x1},
	{"MICROTEK", "ScanMakerIII", 0x1},
	{"NEC", "CD-ROM DRIVE:841", 0x1},
	{"PHILIPS", "PCA80SC", 0x1},
	{"RODIME", "RO3000S", 0x1},
	{"SUN", "SENA", 0x1},
	{"SANYO", "CRD-250S", 0x1},
	{"SEAGATE", "ST157N", 0x1},
	{"SEAGATE", "ST296", 0x1},
	{"SEAGATE", "ST1581", 0x1},
	{"SONY", "CD-ROM CDU-541", 0x1},
	{"SONY", "CD-ROM CDU-55S", 0x1},
	{"SONY", "CD-ROM CDU-561", 0x1},
	{"SONY", "CD-ROM CDU-8012", 0x1},
	{"SONY", "SDT-5000", 0x200000},
	{"TANDBERG", "TDC 3600", 0x1},
	{"TEAC", "CD-R55S", 0x1},
	{"TEAC", "CD-ROM", 0x1},
	{"TEAC", "MT-2ST/45S2-27", 0x1},
	{"HP", "C1750A", 0x1},
	{"HP", "C1790A", 0x1},
	{"HP", "C2500A", 0x1},
	{"MEDIAVIS", "CDR-H93MV", 0x1},
	{"MICROTEK", "ScanMaker II", 0x1},
	{"MITSUMI", "CD-R CR-2201CS", 0x1},
	{"NEC", "D3856", 0x1},
	{"QUANTUM", "LPS525S", 0x1},
	{"QUANTUM", "PD1225S", 0x1},
	{"QUANTUM", "FIREBALL ST4.3S", 0x1},
	{"RELISYS", "Scorpio", 0x1},
	{"SANKYO", "CP525", 0x1},
	{"TEXEL", "CD-ROM", 0x1},
	{"transtec", "T5008", 0x40000},
	{"YAMAHA", "CDR100", 0x1},
	{"YAMAHA", "CDR102", 0x1},
	{"YAMAHA", "CRW8424S", 0x1},
	{"YAMAHA", "CRW6416S", 0x1},
	{"", "Scanner", 0x1},
	{"3PARdata", "VV", 0x20000},
	{"ADAPTEC", "AACRAID", 0x2},
	{"ADAPTEC", "Adaptec 5400S", 0x2},
	{"AFT PRO", "-IX CF", 0x2},
	{"BELKIN", "USB 2 HS-CF", 0x402},
	{"BROWNIE", "1200U3P", 0x40000},
	{"BROWNIE", "1600U3P", 0x40000},
	{"CANON", "IPUBJD", 0x40},
	{"CBOX3", "USB Storage-SMC", 0x402},
	{"CMD", "CRA-7280", 0x40},
	{"CNSI", "G7324", 0x40},
	{"CNSi", "G8324", 0x40},
	{"COMPAQ", "ARRAY CONTROLLER", 0x820240},
	{"COMPAQ", "LOGICAL VOLUME", 0x800002},
	{"COMPAQ", "CR3500", 0x2},
	{"COMPAQ", "MSA1000", 0x1040},
	{"COMPAQ", "MSA1000 VOLUME", 0x1040},
	{"COMPAQ", "HSV110", 0x21000},
	{"DDN", "SAN DataDirector", 0x40},
	{"DEC", "HSG80", 0x21000},
	{"DELL", "PV660F", 0x40},
	{"DELL", "PV660F   PSEUDO", 0x40},
	{"DELL", "PSEUDO DEVICE .", 0x40},
	{"DELL", "PV530F", 0x40},
	{"DELL", "PERCRAID", 0x2},
	{"DGC", "RAID", 0x40},
	{"DGC", "DISK", 0x40},
	{"EMC", "Invista", 0x240},
	{"EMC", "SYMMETRIX", 0x242},
	{"EMULEX", "MD21/S2     ESDI", 0x10},
	{"easyRAID", "16P", 0x40000},
	{"easyRAID", "X6P", 0x40000},
	{"easyRAID", "F8", 0x40000},
	{"FSC", "CentricStor", 0x240},
	{"Generic", "USB SD Reader", 0x402},
	{"Generic", "USB Storage-SMC", 0x402},
	{"Generic", "USB Storage-SMC", 0x402},
	{"HITACHI", "DF400", 0x20000},
	{"HITACHI", "DF500", 0x20000},
	{"HITACHI", "DISK-SUBSYSTEM", 0x20000},
	{"HITACHI", "OPEN-", 0x20000},
	{"HITACHI", "OP-C-", 0x240},
	{"HITACHI", "3380-", 0x240},
	{"HITACHI", "3390-", 0x240},
	{"HITACHI", "6586-", 0x240},
	{"HITACHI", "6588-", 0x240},
	{"HP", "A6189A", 0x240},
	{"HP", "OPEN-", 0x20000},
	{"HP", "NetRAID-4M", 0x2},
	{"HP", "HSV100", 0x21000},
	{"HP", "C1557A", 0x2},
	{"HP", "C3323-300", 0x20},
	{"HP", "C5713A", 0x40000},
	{"HP", "DF400", 0x240},
	{"HP", "DF500", 0x240},
	{"HP", "DF600", 0x240},
	{"HP", "OP-C-", 0x240},
	{"HP", "3380-", 0x240},
	{"HP", "3390-", 0x240},
	{"HP", "6586-", 0x240},
	{"HP", "6588-", 0x240},
	{"IBM", "AuSaV1S2", 0x2},
	{"IBM", "ProFibre 4000R", 0x240},
	{"IBM", "2105", 0x400000},
	{"iomega", "jaz 1GB", 0x21},
	{"IOMEGA", "ZIP", 0x21},
	{"IOMEGA", "Io20S         *F", 0x8},
	{"INSITE", "Floptical   F*8I", 0x8},
	{"INSITE", "I325VM", 0x8},
	{"iRiver", "iFP Mass Driver", 0x80400},
	{"LASOUND", "CDX7405", 0x90},
	{"MATSHITA", "PD-1", 0x12},
	{"MATSHITA", "DMC-LC5", 0x80400},
	{"MATSHITA", "DMC-LC40", 0x80400},
	{"Medion", "Flash XL  MMC/SD", 0x2},
	{"MegaRAID", "LD", 0x2},
	{"MICROP", "4110", 0x20},
	{"MYLEX", "DACARMRB", 0x20000},
	{"nCipher", "Fastness Crypto", 0x2},
	{"NAKAMICH", "MJ-4.8S", 0x12},
	{"NAKAMICH", "MJ-5.16S", 0x12},
	{"NEC", "PD-1 ODX654P", 0x12},
	{"NEC", "iStorage", 0x20000},
	{"NRC", "MBR-7", 0x12},
	{"NRC", "MBR-7.4", 0x12},
	{"PIONEER", "CD-ROM DRM-600", 0x12},
	{"PIONEER", "CD-ROM DRM-602X", 0x12},
	{"PIONEER", "CD-ROM DRM-604X", 0x12},
	{"PIONEER", "CD-ROM DRM-624X", 0x12},
	{"Promise", "", 0x40},
	{"QUANTUM", "XP34301", 0x20},
	{"REGAL", "CDC-4X", 0x90},
	{"SanDisk", "ImageMate CF-SD1", 0x2},
	{"SEAGATE", "ST34555N", 0x20},
	{"SEAGATE", "ST3390N", 0x20},
	{"SGI", "RAID3", 0x40},
	{"SGI", "RAID5", 0x40},
	{"SGI", "TP9100", 0x20000},
	{"SGI", "Universal Xport", 0x100000},
	{"IBM", "Universal Xport", 0x100000},
	{"SUN", "Universal Xport", 0x100000},
	{"DELL", "Universal Xport", 0x100000},
	{"SMSC", "USB 2 HS-CF", 0x440},
	{"SONY", "CD-ROM CDU-8001", 0x4},
	{"SONY", "TSL", 0x2},
	{"ST650211", "CF", 0x400000},
	{"SUN", "T300", 0x40},
	{"SUN", "T4", 0x40},
	{"TEXEL", "CD-ROM", 0x4},
	{"Tornado-", "F4", 0x40000},
	{"TOSHIBA", "CDROM", 0x100},
	{"TOSHIBA", "CD-ROM", 0x100},
	{"Traxdata", "CDR4120", 0x1},
	{"USB2.0", "SMARTMEDIA/XD", 0x402},
	{"WangDAT", "Model 2600", 0x200000},
	{"WangDAT", "Model 3200", 0x200000},
	{"WangDAT", "Model 1300", 0x200000},
	{"WDC WD25", "00JB-00FUA0", 0x40000},
	{"XYRATEX", "RS", 0x240},
	{"Zzyzx", "RocketStor 500S", 0x40},
	{"Zzyzx", "RocketStor 2000", 0x40},
};
constexpr size_t BUILTIN_ROWS = sizeof(scsi_static_device_list) / sizeof(scsi_static_device_list[0]);
// Pins the row count, so a row added or lost by accident stops the build; change it together with
// the table.
static_assert(BUILTIN_ROWS == 173);

// The built-in rows as compatible entries, written at compile time as
// scsi_strcpy_devinfo writes them (NUL-terminated when shorter), so that
// start-up only links them.
struct builtin_entries {
	scsi_devinfo_entry e[BUILTIN_ROWS];
};

// A string length that can be computed during constant evaluation.
constexpr size_t builtin_len(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

// No row may be cut short: scsi_strcpy_devinfo would have warned at boot.
constexpr bool builtin_rows_fit()
{
	// A name exactly as long as its field passes. It then has no ending NUL, so readers of the
	// field must be bound by its size.
	for (const auto &row : scsi_static_device_list)
		if (builtin_len(row.vendor) > sizeof(scsi_devinfo_entry::vendor) ||
		    builtin_len(row.model) > sizeof(scsi_devinfo_entry::model))
			return false;
	return true;
}
static_assert(builtin_rows_fit());

constexpr void builtin_field(char *to, const char *from)
{
	// Copies no NUL: the target was zeroed beforehand, so the bytes after a short name already end
	// it.
	for (size_t i = 0, n = builtin_len(from); i < n; i++)
		to[i] = from[i];
}

constexpr builtin_entries make_builtin_entries()
{
	// The empty braces zero each entry, which builtin_field relies on.
	builtin_entries t{};
	for (size_t i = 0; i < BUILTIN_ROWS; i++) {
		builtin_field(t.e[i].vendor, scsi_static_device_list[i].vendor);
		builtin_field(t.e[i].model, scsi_static_device_list[i].model);
		t.e[i].flags = scsi_static_device_list[i].flags;
		t.e[i].compatible = 1;
	}
	return t;
}

// Built at compile time but not const, because start-up writes the link of each entry when
// chaining it into table 0.
constinit builtin_entries scsi_builtin = make_builtin_entries();

// Tells static entries from allocated ones by address, so that removing a table passes only the
// allocated ones to kfree.
bool is_builtin(const scsi_devinfo_entry *e)
{
	return e >= scsi_builtin.e && e < scsi_builtin.e + BUILTIN_ROWS;
}

// Largest write the proc file accepts; the text is copied into a single page.
constexpr size_t DEVINFO_WRITE_MAX = 4096;

} // namespace

// Text of the boot parameter in the format of scsi_dev_info_list_add_str. It is read once, by
// scsi_devinfo_init.
static char scsi_dev_flags[256];
static struct param_string_desc scsi_dev_flags_desc = {sizeof(scsi_dev_flags), scsi_dev_flags};
__module_param_call(dev_flags, "scsi_mod.dev_flags", param_set_copystring, param_get_string, &scsi_dev_flags_desc,
		    0, 0);

// Last fallback of a lookup with key 0. It is read at each such lookup, so a new value affects
// later lookups and not flags already returned.
int scsi_default_dev_flags;
module_param_named(default_dev_flags, "scsi_mod.default_dev_flags", scsi_default_dev_flags, int, 0644);

// The tables have no lock of their own in the design: this one keeps
// /proc writes and table removal from running under a lookup.
static DEFINE_MUTEX(scsi_devinfo_mutex);
static LIST_HEAD(scsi_dev_info_tables);

// The mutex must stay held for as long as the result is used, since removal frees the table.
static struct scsi_devinfo_table *devinfo_table_find(int key) REQUIRES(scsi_devinfo_mutex)
{
	struct scsi_devinfo_table *t;
	list_for_each_entry(t, &scsi_dev_info_tables, link)
		if (t->key == key)
			return t;
	return nullptr;
}

// Fills a fixed-width field that has no ending NUL when the text takes all of it. "AB" into 8
// bytes becomes AB and six blanks for an exact entry; for a compatible one it becomes AB and a
// NUL, with the remaining bytes left untouched.
void scsi_strcpy_devinfo(const char *name, char *to, size_t to_length, const char *from, int compatible)
{
	size_t from_length = strlen(from);
	size_t n = from_length < to_length ? from_length : to_length;

	memcpy(to, from, n);
	if (from_length < to_length) {
		// Compatible entries compare only their own length, so they end
		// at a NUL; exact ones are padded like INQUIRY strings.
		if (compatible)
			to[from_length] = '\0';
		else
			memset(to + from_length, ' ', to_length - from_length);
	}
	// Too long a name is still stored, cut to the field; the warning is the only sign of it.
	if (from_length > to_length)
		printk(KERN_WARNING "%s: %s string '%s' is too long\n", "scsi_strcpy_devinfo", name, from);
}

// Compatible entries join the tail and exact ones the head. A lookup therefore tries exact entries
// first, the newest of them before older ones, and then compatible entries in the order they were
// added.
static int devinfo_add_locked(int compatible, const char *vendor, const char *model, const char *flags_text,
			      u32 flags, int key) REQUIRES(scsi_devinfo_mutex)
{
	struct scsi_devinfo_table *table = devinfo_table_find(key);
	if (!table)
		return -EINVAL;
	auto *e = (struct scsi_devinfo_entry *)kzalloc(sizeof(struct scsi_devinfo_entry), GFP_KERNEL);
	if (!e) {
		printk(KERN_ERR "%s: no memory\n", "scsi_dev_info_list_add_keyed");
		return -ENOMEM;
	}
	scsi_strcpy_devinfo("vendor", e->vendor, sizeof(e->vendor), vendor, compatible);
	scsi_strcpy_devinfo("model", e->model, sizeof(e->model), model, compatible);
	// Text wins over the number when both are given. Base 0 takes the base from the prefix, so
	// "0x240" and "576" give the same flags.
	e->flags = flags_text ? (u32)simple_strtoul(flags_text, nullptr, 0) : flags;
	e->compatible = compatible;
	// Linked only once complete.
	if (compatible)
		list_add_tail(&e->link, &table->entries);
	else
		list_add(&e->link, &table->entries);
	return 0;
}

int scsi_dev_info_list_add_keyed(int compatible, const char *vendor, const char *model, const char *flags_text,
				 u32 flags, int key)
{
	// Callers that already hold the mutex use devinfo_add_locked directly, as taking it twice
	// would deadlock.
	mutex_guard guard(&scsi_devinfo_mutex);
	return devinfo_add_locked(compatible, vendor, model, flags_text, flags, key);
}

// Leading blanks of a device string are skipped, then at most the stored
// length is compared: a stored prefix matches every longer string.
static bool devinfo_prefix_match(const char *stored, size_t size, const unsigned char *dev)
{
	size_t skip = 0;
	while (skip < size && dev[skip] == ' ')
		skip++;
	// Starts from what is left of the device field after the blanks, so the comparison cannot read
	// past its end, then shrinks to the stored length. A stored "ABC" in a 16-byte field compares
	// 3 bytes and matches "ABC 100" as well as "  ABCD".
	size_t n = size - skip;
	size_t len = strnlen(stored, size);
	if (len < n)
		n = len;
	return memcmp(stored, dev + skip, n) == 0;
}

// Vendor and model must both match. An exact entry compares whole fields, padding included, so a
// stored "AB" with six blanks matches a device that reports just that and not one reporting "ABC".
static bool devinfo_match(const struct scsi_devinfo_entry *e, const unsigned char *vendor,
			  const unsigned char *model)
{
	if (e->compatible)
		return devinfo_prefix_match(e->vendor, sizeof(e->vendor), vendor) &&
		       devinfo_prefix_match(e->model, sizeof(e->model), model);
	return memcmp(e->vendor, vendor, sizeof(e->vendor)) == 0 && memcmp(e->model, model, sizeof(e->model)) == 0;
}

// The first matching entry decides. Without a match, a key other than 0 gives 0, while key 0 falls
// back to the device's own flags if they are nonzero and then to the global default. An unknown
// key gives -EINVAL, so callers have to tell an error from flags. It takes a mutex and may sleep.
int scsi_get_device_flags_keyed(struct scsi_device *sdev, const unsigned char *vendor, const unsigned char *model,
				int key)
{
	{
		// The block ends the lock before the fallbacks, which do not touch the tables; the flags
		// of a match are read while the entry cannot be freed.
		mutex_guard guard(&scsi_devinfo_mutex);
		struct scsi_devinfo_table *table = devinfo_table_find(key);
		if (!table)
			return -EINVAL;
		struct scsi_devinfo_entry *e;
		list_for_each_entry(e, &table->entries, link)
			if (devinfo_match(e, vendor, model))
				return (int)e->flags;
	}
	if (key != 0)
		return 0;
	if (sdev && sdev->device_info_flags)
		return (int)sdev->device_info_flags;
	return scsi_default_dev_flags;
}

int scsi_get_device_flags(struct scsi_device *sdev, const unsigned char *vendor, const unsigned char *model)
{
	return scsi_get_device_flags_keyed(sdev, vendor, model, 0);
}

// Keys are unique: a second table with the same key is refused with -EEXIST.
int scsi_dev_info_add_list(int key, const char *name)
{
	mutex_guard guard(&scsi_devinfo_mutex);
	if (devinfo_table_find(key))
		return -EEXIST;
	auto *t = (struct scsi_devinfo_table *)kzalloc(sizeof(struct scsi_devinfo_table), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	INIT_LIST_HEAD(&t->entries);
	// Only the pointer is kept, so the name must outlive the table. A null name means the listing
	// prints no heading for it.
	t->name = name;
	t->key = key;
	list_add_tail(&t->link, &scsi_dev_info_tables);
	return 0;
}

// Unlinks the table and its entries and frees them under the mutex, so no lookup or listing can be
// standing on one of them.
int scsi_dev_info_remove_list(int key)
{
	mutex_guard guard(&scsi_devinfo_mutex);
	struct scsi_devinfo_table *t = devinfo_table_find(key);
	if (!t)
		return -EINVAL;
	list_del(&t->link);
	struct scsi_devinfo_entry *e, *n;
	// The safe form has fetched the next entry already, since the current one may be freed in the
	// body.
	list_for_each_entry_safe(e, n, &t->entries, link) {
		list_del(&e->link);
		if (!is_builtin(e))
			kfree(e);
	}
	kfree(t);
	return 0;
}

// Parses vendor:model:flags triples separated by commas, cutting the text up in place, so the
// caller must pass a writable buffer. "AB:CD:0x2,EF:GH:0x40" adds two exact entries to table 0,
// and the second ends up ahead of the first. Triples added before an error stay in the table.
int scsi_dev_info_list_add_str(char *text)
{
	const char *separator = ",";
	if (text[0] == '"') {
		// A quoted list: the closing quote ends the last flags field.
		separator = ",\"";
		text++;
	}
	int res = 0;
	char *next = text;
	mutex_guard guard(&scsi_devinfo_mutex);
	// Stops at the end of the text, at an empty vendor or at the first error. The empty vendor
	// also ends a quoted list, where an empty string remains after the closing quote.
	for (char *vendor = strsep(&next, ":"); vendor && vendor[0] && res == 0; vendor = strsep(&next, ":")) {
		char *model = strsep(&next, ":");
		char *flags = model ? strsep(&next, separator) : nullptr;
		if (!model || !flags) {
			printk(KERN_ERR "%s: bad dev info string '%s' '%s' '%s'\n", "scsi_dev_info_list_add_str",
			       vendor, model, flags);
			res = -EINVAL;
		} else {
			// The locked form is needed because the guard above holds the mutex over the whole
			// list.
			res = devinfo_add_locked(0, vendor, model, flags, 0, 0);
		}
	}
	return res;
}

// ---- /proc/scsi/device_info ----

namespace {
// Place of one reader in the listing. Its pointers are valid only while the mutex is held, and
// devinfo_seq_start sets them anew for each pass.
struct devinfo_iter {
	struct scsi_devinfo_table *table;
	struct scsi_devinfo_entry *entry;
};
} // namespace

// Positions count entries over all tables; empty tables take none.
static bool devinfo_iter_step(devinfo_iter *it) REQUIRES(scsi_devinfo_mutex)
{
	// The list head stands for the end of a table. The loop goes on to the next table until it
	// finds an entry, which also passes over empty tables, and returns false after the last one.
	struct list_head *next = it->entry->link.next;
	while (next == &it->table->entries) {
		if (it->table->link.next == &scsi_dev_info_tables)
			return false;
		it->table = list_entry(it->table->link.next, struct scsi_devinfo_table, link);
		next = it->table->entries.next;
	}
	it->entry = list_entry(next, struct scsi_devinfo_entry, link);
	return true;
}

static void *devinfo_seq_start(struct seq_file *m, loff_t *pos) ACQUIRE(scsi_devinfo_mutex)
{
	// Taken before the early returns, because seq_file calls stop even when start gives null.
	mutex_lock(&scsi_devinfo_mutex);
	auto *it = (devinfo_iter *)m->private_data;
	if (list_empty(&scsi_dev_info_tables))
		return nullptr;
	// A sentinel before the first entry: the first step lands on it.
	it->table = list_first_entry(&scsi_dev_info_tables, struct scsi_devinfo_table, link);
	// The list head is treated as an entry here, so only its link may be read until the first step
	// replaces it.
	it->entry = list_entry(&it->table->entries, struct scsi_devinfo_entry, link);
	// Walks from the beginning each time, as entries may have changed between reads. Position 0
	// takes one step and position 2 takes three, landing on the third entry.
	for (loff_t i = 0; i <= *pos; i++)
		if (!devinfo_iter_step(it))
			return nullptr;
	return it;
}

// Runs between start and stop, which hold the mutex across calls.
static void *devinfo_seq_next(struct seq_file *, void *v, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	// The position advances even when no entry follows, so the next read starts past the end and
	// finds nothing.
	++*pos;
	return devinfo_iter_step((devinfo_iter *)v) ? v : nullptr;
}

static void devinfo_seq_stop(struct seq_file *, void *) RELEASE(scsi_devinfo_mutex)
{
	// Pairs with the lock in devinfo_seq_start, also when that returned null.
	mutex_unlock(&scsi_devinfo_mutex);
}

static int devinfo_seq_show(struct seq_file *m, void *v)
{
	auto *it = (devinfo_iter *)v;
	// The heading is printed before the first entry of a named table, recognised by the list head
	// being its predecessor. Table 0 is created without a name and gets none.
	if (it->table->name && it->entry->link.prev == &it->table->entries)
		seq_printf(m, "[%s]:\n", it->table->name);
	// The precisions bound the reading of vendor and model, which have no ending NUL when the name
	// fills the field.
	seq_printf(m, "'%.8s' '%.16s' 0x%x\n", it->entry->vendor, it->entry->model, it->entry->flags);
	return 0;
}

static constinit const struct seq_iter_ops devinfo_seq_ops = {
	.start = devinfo_seq_start,
	.stop = devinfo_seq_stop,
	.next = devinfo_seq_next,
	.show = devinfo_seq_show,
};

static int proc_scsi_devinfo_open(struct inode *, struct file *file)
{
	// Allocates an iterator for each open file, so readers keep separate places;
	// seq_release_private frees it.
	return seq_open_private(file, &devinfo_seq_ops, sizeof(devinfo_iter));
}

// Adds entries at run time from text in the boot parameter's format. The whole write is parsed as
// one string, so a triple split over two writes is not joined.
static ssize_t proc_scsi_devinfo_write(struct file *, const_io_buf buf, size_t length, loff_t *)
{
	if (!buf || length > DEVINFO_WRITE_MAX)
		return -EINVAL;
	char *buffer = (char *)__get_free_page(GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	// The result on success is the full length, which tells the writer that everything was
	// consumed.
	ssize_t err = (ssize_t)length;
	if (copy_from_iobuf(buffer, buf, length)) {
		err = -EFAULT;
		goto out;
	}
	// A shorter write gets its own ending NUL. A write of exactly 4096 bytes leaves no room for
	// one, so it is accepted only if its last byte is already zero.
	if (length < DEVINFO_WRITE_MAX)
		buffer[length] = '\0';
	else if (buffer[DEVINFO_WRITE_MAX - 1]) {
		err = -EINVAL;
		goto out;
	}
	// Parse errors are reported by the message only.
	scsi_dev_info_list_add_str(buffer);
out:
	free_page((unsigned long)buffer);
	return err;
}

// Records that the proc file exists, so that scsi_devinfo_exit can also clean up after an init
// that failed before creating it.
static bool scsi_devinfo_proc_made;

static constinit const struct file_operations scsi_devinfo_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_scsi_devinfo_write,
	.open = proc_scsi_devinfo_open,
	.release = seq_release_private,
};

// ---- start-up ----

int scsi_devinfo_init(void)
{
	// Table 0 has to come first: the boot list and the built-in rows are both added to it.
	int error = scsi_dev_info_add_list(0, nullptr);
	if (error)
		return error;
	// The boot list is parsed in place: a copy keeps the parameter intact.
	char flags[sizeof(scsi_dev_flags)];
	memcpy(flags, scsi_dev_flags, sizeof(flags));
	// Guarantees an end for the parser whatever the copied bytes hold.
	flags[sizeof(flags) - 1] = '\0';
	// An error in the boot list makes the whole init fail. Its entries are exact and go to the
	// head, so they win over the built-in rows.
	error = scsi_dev_info_list_add_str(flags);
	if (error)
		goto fail;
	{
		// The built-in rows go behind everything, in their order, as compatible
		// entries added one by one would: one chain spliced in at the tail.
		mutex_guard guard(&scsi_devinfo_mutex);
		struct scsi_devinfo_table *table = devinfo_table_find(0);
		for (auto &e : scsi_builtin.e)
			list_add_tail(&e.link, &table->entries);
	}
	// Created last, so that the listing opens on complete tables.
	if (!proc_create("device_info", 0444, proc_scsi, &scsi_devinfo_proc_fops)) {
		error = -ENOMEM;
		goto fail;
	}
	scsi_devinfo_proc_made = true;
	return 0;
fail:
	scsi_devinfo_exit();
	return error;
}

// Removes the proc file before the table it lists. Other tables are left to whoever added them,
// through scsi_dev_info_remove_list.
void scsi_devinfo_exit(void)
{
	if (scsi_devinfo_proc_made)
		remove_proc_entry("device_info", proc_scsi);
	scsi_devinfo_proc_made = false;
	scsi_dev_info_remove_list(0);
}

}
