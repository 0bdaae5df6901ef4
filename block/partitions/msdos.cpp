// block/partitions/msdos.cpp: the PC partition table, with its chain of
// extended boot records.
#include "check.h"
#include <orvane/byteorder.h>
#include <orvane/string.h>

namespace {

// Four 16-byte entries from byte 446 end at 510, where the two signature bytes start.
constexpr unsigned ENTRY_OFFSET = 0x1be;
// Counted since the last partition found, so a chain that loops through empty records still ends.
constexpr int MAX_EMPTY_LINKS = 100;

// Made of bytes alone, so it needs no alignment and can be laid over byte 446, which is not a
// multiple of 4.
struct msdos_entry {
	u8 boot_ind;
	u8 head, sector, cyl;
	u8 sys_ind;
	u8 end_head, end_sector, end_cyl;
	u8 start_sect[4]; // le32
	u8 nr_sects[4];   // le32
};
static_assert(sizeof(msdos_entry) == 16);

// Cast before shifting, as an int shifted by 24 would overflow for a top byte of 0x80 or more.
// Bytes 00 08 00 00 give 2048.
u32 le32_at(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u16 le16_at(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
u32 entry_start(const msdos_entry *e) { return le32_at(e->start_sect); }
u32 entry_size(const msdos_entry *e) { return le32_at(e->nr_sects); }

bool is_extended(u8 type) { return type == 0x05 || type == 0x0f || type == 0x85; }
bool has_signature(const unsigned char *data) { return data[510] == 0x55 && data[511] == 0xaa; }
const msdos_entry *entries(const unsigned char *data) { return (const msdos_entry *)(data + ENTRY_OFFSET); }

// A first entry that is no partition table but a FAT boot sector.
bool looks_like_fat(const unsigned char *data)
{
	return le16_at(data + 14) && data[16] && (data[21] >= 0xf8 || data[21] == 0xf0);
}

// A single entry of a listed type is enough to treat the sector as a PC table despite the AIX
// magic.
bool aix_label_types_absent(const msdos_entry *p)
{
	for (int i = 0; i < 4; i++) {
		switch (p[i].sys_ind) {
		case 0x05: case 0x0f: case 0x82: case 0x83: case 0x85: case 0x8e: case 0xfd:
			return false;
		}
	}
	return true;
}

// An AIX volume-group label is not a PC table.
bool aix_partition(struct part_scan *state, const unsigned char *data)
{
	static const u8 aix_magic[4] = {0xc9, 0xc2, 0xd4, 0xc1};
	if (memcmp(data, aix_magic, 4) || !aix_label_types_absent(entries(data)))
		return false;
	// A second ref, so the caller's sector 0 stays mapped while sector 7 is looked at.
	struct sector_ref ref;
	const unsigned char *d = part_read(state, 7, &ref);
	if (!d)
		return false;
	bool lvm = !memcmp(d, "_LVM", 4);
	part_put(state, &ref);
	if (lvm)
		part_scan_print(state, " [AIX]");
	return lvm;
}

// A data entry would cover the very sector that describes it.
bool covers_table(struct part_scan *state, int slot, u64 offset)
{
	if (offset)
		return false;
	part_scan_print(state, " [%s%d covers its table, ignored]", state->name, slot);
	return true;
}

// Each record in the chain describes partitions and links to the next record. Read errors and bad
// signatures just end the walk; the partitions found so far stay.
void parse_extended(struct part_scan *state, u64 first, u64 first_size)
{
	unsigned int f = state->sector_factor;
	u64 this_sector = first, this_size = first_size;
	int empty_links = 0;

	for (;;) {
		if (state->next >= state->limit)
			return;
		struct sector_ref ref;
		const unsigned char *data = part_read(state, this_sector, &ref);
		if (!data)
			return;
		if (!has_signature(data)) {
			part_put(state, &ref);
			return;
		}
		const msdos_entry *p = entries(data);
		for (int i = 0; i < 4; i++) {
			if (!entry_size(&p[i]) || is_extended(p[i].sys_ind))
				continue;
			u64 offset = (u64)entry_start(&p[i]) * f;
			u64 size = (u64)entry_size(&p[i]) * f;
			u64 pos = this_sector + offset;
			// The first two entries are taken as they are; the last two count only if they fit
			// both this record's range and the whole extended partition.
			if (i >= 2 && (offset + size > this_size || pos < first || pos + size > first + first_size))
				continue;
			if (covers_table(state, state->next, offset))
				continue;
			put_partition(state, state->next, pos, size);
			// next is below the limit here, so the index is within the slots put_partition()
			// accepts.
			if (p[i].sys_ind == 0xfd)
				state->parts[state->next].flags = ADDPART_FLAG_RAID;
			empty_links = 0;
			if (++state->next == state->limit) {
				part_put(state, &ref);
				return;
			}
		}
		const msdos_entry *link = nullptr;
		for (int i = 0; i < 4; i++) {
			if (entry_size(&p[i]) && is_extended(p[i].sys_ind)) {
				link = &p[i];
				break;
			}
		}
		// No link ends the chain, and so does the 101st in a row without a partition.
		if (!link || ++empty_links > MAX_EMPTY_LINKS) {
			part_put(state, &ref);
			return;
		}
		// Links count from the start of the extended partition, data entries from their own
		// record. With first = 1000 and f = 1, a link of 500 leads to 1500, and an entry there at
		// 63 starts at 1563.
		this_sector = first + (u64)entry_start(link) * f;
		this_size = (u64)entry_size(link) * f;
		part_put(state, &ref);
	}
}

} // namespace

extern "C" {

int msdos_partition(struct part_scan *state)
{
	unsigned int f = state->sector_factor;
	struct sector_ref ref;
	const unsigned char *data = part_read(state, 0, &ref);
	if (!data)
		return -1;
	if (!has_signature(data)) {
		part_put(state, &ref);
		return 0;
	}
	// Returning 0 rather than 1 lets the next reader try the disk.
	if (aix_partition(state, data)) {
		part_put(state, &ref);
		return 0;
	}

	const msdos_entry *p = entries(data);
	for (int i = 0; i < 4; i++) {
		if (p[i].boot_ind == 0x00 || p[i].boot_ind == 0x80)
			continue;
		// Worked out before the put, which unmaps the sector that data points into.
		bool fat = i == 0 && looks_like_fat(data);
		part_put(state, &ref);
		if (fat) {
			part_scan_print(state, "\n");
			// Recognised, but with no partitions: the file system covers the whole disk.
			return 1;
		}
		return 0;
	}

	// Logical partitions are numbered from 5 even when some of the four primary slots are empty.
	state->next = 5;
	for (int slot = 1; slot <= 4; slot++) {
		const msdos_entry *e = &p[slot - 1];
		// Entries count logical blocks, slots 512-byte sectors: with 4096-byte blocks f is 8, and
		// block 256 becomes sector 2048.
		u64 start = (u64)entry_start(e) * f;
		u64 size = (u64)entry_size(e) * f;
		if (!size)
			continue;
		if (is_extended(e->sys_ind)) {
			// Only the first sectors are exposed, so that nothing can
			// be made on the chain's own table.
			u64 n = f > 2 ? f : 2;
			// f = 1 exposes 2 sectors, f = 8 exposes 8, and a smaller partition no more than its
			// size.
			put_partition(state, slot, start, size < n ? size : n);
			part_scan_print(state, " <");
			parse_extended(state, start, size);
			part_scan_print(state, " >");
			continue;
		}
		if (covers_table(state, slot, start))
			continue;
		put_partition(state, slot, start, size);
		// put_partition() drops slots at or past the limit, so the flag needs the same bound.
		if (e->sys_ind == 0xfd && slot < state->limit)
			state->parts[slot].flags = ADDPART_FLAG_RAID;
		if (e->sys_ind == 0x54)
			part_scan_print(state, "[DM]");
		if (e->sys_ind == 0x55)
			part_scan_print(state, "[EZD]");
	}
	part_scan_print(state, "\n");
	// BSD, Minix, UnixWare and Solaris sub-labels add no partitions here.
	part_put(state, &ref);
	return 1;
}

}
