// fs/jffs2/compr.h: the compressor record and registry shared by the
// compressors of fs/jffs2 (compr.cpp keeps the list).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

extern "C" {

struct jffs2_compressor {
	struct list_head list;
	int priority; // higher is tried first
	const char *name;
	char compr; // the id a node's compr field carries
	// 0 when the output is smaller than the input consumed; lengths
	// are updated only then.
	int (*compress)(u8 *data_in, u8 *cpage_out, u32 *srclen, u32 *destlen);
	int (*decompress)(u8 *cdata_in, u8 *data_out, u32 cdatalen, u32 datalen);
	int usecount; // calls in progress
	int disabled; // decompress only
	u8 *compr_buf;
	u32 compr_buf_size;
	u32 stat_compr_orig_size;
	u32 stat_compr_new_size;
	u32 stat_compr_blocks;
	u32 stat_decompr_blocks;
};

int jffs2_add_compressor(struct jffs2_compressor *comp);
int jffs2_remove_compressor(struct jffs2_compressor *comp);

// compr_zlib.cpp
extern struct jffs2_compressor jffs2_zlib_comp;
int jffs2_zlib_pack(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_zlib_unpack(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_zlib_alloc_workspaces(void);
void jffs2_zlib_free_workspaces(void);

// compr_rtime.cpp
extern struct jffs2_compressor jffs2_rtime_comp;
int jffs2_rtime_pack(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_rtime_unpack(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_rtime_register(void);

}
