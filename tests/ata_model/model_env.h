// Helpers of the whole-library tests over the SFF model.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ata_model_host.h"

// The IDENTIFY strings of device devno, as a drive gives them.
inline void set_model(struct ata_sff_model *m, unsigned devno, const char *model, const char *rev = nullptr)
{
	ata_sff_model_id_string(m->dev[devno].id, 27, 20, model);
	if (rev)
		ata_sff_model_id_string(m->dev[devno].id, 23, 4, rev);
}

// Gives an ATA disk's IDENTIFY data 48-bit addressing of its capacity.
inline void make_lba48(struct ata_sff_model *m, unsigned devno)
{
	u16 *id = m->dev[devno].id;
	u64 n = m->dev[devno].sectors;
	id[83] |= 0x0400;
	id[86] |= 0x0400;
	id[100] = (u16)n;
	id[101] = (u16)(n >> 16);
	id[102] = (u16)(n >> 32);
	id[103] = (u16)(n >> 48);
}

// A recognisable byte for every offset of a medium.
inline u8 pattern_byte(u64 off, unsigned seed) { return (u8)((off * 7 + (off >> 9) * 13 + seed) ^ (off >> 17)); }
inline void fill_media(struct ata_sff_model *m, unsigned devno, unsigned seed)
{
	for (u64 i = 0; i < m->dev[devno].store_bytes; i++)
		m->dev[devno].media[i] = pattern_byte(i, seed);
}

inline std::vector<u8> cdb10(u8 op, u32 lba, u16 count, u8 byte1 = 0)
{
	return {op, byte1, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, (u8)(count >> 8), (u8)count, 0};
}

inline std::vector<u8> cdb16(u8 op, u64 lba, u32 count, u8 byte1 = 0)
{
	std::vector<u8> c(16, 0);
	c[0] = op;
	c[1] = byte1;
	for (int i = 0; i < 8; i++)
		c[2 + i] = (u8)(lba >> (56 - 8 * i));
	for (int i = 0; i < 4; i++)
		c[10 + i] = (u8)(count >> (24 - 8 * i));
	return c;
}

inline amh_result run(amh_host &h, unsigned devno, const std::vector<u8> &cdb, enum scsi_data_direction dir = DIR_NONE,
		      void *buf = nullptr, unsigned len = 0)
{
	return h.exec(devno, cdb.data(), (unsigned)cdb.size(), dir, buf, len);
}

inline u64 be48(const u8 *p)
{
	u64 v = 0;
	for (int i = 0; i < 6; i++)
		v = v << 8 | p[i];
	return v;
}

// The check-condition result with sense the translation gives.
#define AMH_CHECK_CONDITION 0x08000002
