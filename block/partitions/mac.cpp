// block/partitions/mac.cpp: the Apple partition map.
#include "check.h"
#include <orvane/byteorder.h>
#include <orvane/string.h>

namespace {

constexpr u16 DRIVER_MAGIC = 0x4552; // "ER"
constexpr u16 MAP_MAGIC = 0x504d;    // "PM"
constexpr unsigned ENTRY_BYTES = 80; // the fields read from an entry
constexpr char RAID_TYPE[] = "Orvane_RAID";

// The map entry at byte pos of the disk, or null (ok false: unreadable).
const unsigned char *read_entry(struct part_scan *state, u64 pos, struct sector_ref *ref, bool *ok)
{
	*ok = true;
	unsigned off = (unsigned)(pos & 511);
	// An entry straddling two sectors is no map we can trust.
	if (off + ENTRY_BYTES > 512)
		return nullptr;
	const unsigned char *d = part_read(state, pos >> 9, ref);
	if (!d) {
		*ok = false;
		return nullptr;
	}
	return d + off;
}

} // namespace

extern "C" {

int mac_partition(struct part_scan *state)
{
	struct sector_ref ref;
	const unsigned char *d = part_read(state, 0, &ref);
	if (!d)
		return -1;
	if (get_unaligned_be16(d) != DRIVER_MAGIC) {
		part_put(state, &ref);
		return 0;
	}
	u32 blksize = get_unaligned_be16(d + 2);
	part_put(state, &ref);

	bool ok;
	const unsigned char *e = read_entry(state, blksize, &ref, &ok);
	if (!e)
		return ok ? 0 : -1;
	if (get_unaligned_be16(e) != MAP_MAGIC) {
		part_put(state, &ref);
		return 0;
	}
	u32 count = get_unaligned_be32(e + 4);
	part_put(state, &ref);
	if (count >= 256)
		return 0;

	u32 secsize = blksize / 512;
	part_scan_print(state, " [mac]");
	for (u32 slot = 1; slot <= count; slot++) {
		e = read_entry(state, (u64)slot * blksize, &ref, &ok);
		if (!e) {
			if (!ok)
				return -1;
			break;
		}
		if (get_unaligned_be16(e) != MAP_MAGIC) {
			part_put(state, &ref);
			break;
		}
		put_partition(state, (int)slot, (u64)get_unaligned_be32(e + 8) * secsize,
			      (u64)get_unaligned_be32(e + 12) * secsize);
		if ((int)slot < state->limit && !strnicmp((const char *)e + 48, RAID_TYPE, sizeof(RAID_TYPE) - 1))
			state->parts[slot].flags |= ADDPART_FLAG_RAID;
		part_put(state, &ref);
	}
	part_scan_print(state, "\n");
	return 1;
}

}
