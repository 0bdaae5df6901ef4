// What the emulated board's Ethernet controller offers, measured on its
// registers with no driver bound (the default tree names no controller):
// the board trees and docs/ethernet.md rely on these. The runner's peer
// sends and checks the frames (tests/guest/eth_model.test).
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/printk.h>
#include <orvane/timer.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <asm/io.h>
#include <asm/io-map.h>
#include <asm/dma-mapping.h>
#include "../../drivers/net/gianfar.h"
#include "../../drivers/net/fsl_pq_mdio.h"

namespace {

constexpr u64 ETSEC0 = 0xf00000000ull; // first device on the platform bus

u32 rd(u8 __iomem *b, unsigned off) { return in_be32((volatile u32 __iomem *)(b + off)); }
void wr(u8 __iomem *b, unsigned off, u32 v) { out_be32((volatile u32 __iomem *)(b + off), v); }

int mii_read(u8 __iomem *b, int phy, int reg)
{
	auto *m = (fsl_pq_mdio __iomem *)(b + GFAR_MIIMCFG);
	out_be32(&m->miimadd, (u32)(phy << 8 | reg));
	out_be32(&m->miimcom, 0);
	out_be32(&m->miimcom, MIIMCOM_READ_CYCLE);
	for (int i = 0; i < PHY_INIT_TIMEOUT; i++)
		if (!(in_be32(&m->miimind) & (MIIMIND_BUSY | MIIMIND_NOTVALID)))
			return (int)(in_be32(&m->miimstat) & 0xffff);
	return -ETIMEDOUT;
}

void mii_write(u8 __iomem *b, int phy, int reg, u16 v)
{
	auto *m = (fsl_pq_mdio __iomem *)(b + GFAR_MIIMCFG);
	out_be32(&m->miimadd, (u32)(phy << 8 | reg));
	out_be32(&m->miimcon, v);
	for (int i = 0; i < PHY_INIT_TIMEOUT && (in_be32(&m->miimind) & MIIMIND_BUSY); i++) {
	}
}

// One PHY without an identifier answers at every address; register 0
// keeps what is written (reset clears it), register 4 does not.
int management(u8 __iomem *b)
{
	int bad = 0;
	for (int a = 0; a < 32; a++)
		if (mii_read(b, a, 1) != 0xff6d || mii_read(b, a, 2) != 0 || mii_read(b, a, 3) != 0)
			bad++;
	mii_write(b, 1, 4, 0x01e1);
	mii_write(b, 1, 0, 0x1200);
	int r0 = mii_read(b, 3, 0), r4 = mii_read(b, 1, 4);
	mii_write(b, 1, 0, 0x8000);
	int reset = mii_read(b, 1, 0);
	printk("etsec_model: %d addresses differ, r0 %04x r4 %04x after reset %04x, r15 %04x\n", bad, r0, r4, reset,
	       mii_read(b, 1, 15));
	return bad == 0 && r0 == 0x1200 && r4 == 0 && reset == 0 ? 0 : -EIO;
}

// Transmit: a frame as given, a short one padded to 60, and one with a
// control block whose UDP checksum the controller fills in (the peer
// checks all three). Receive: every frame the peer sends, also to another
// station address, behind a control block with no checksum results, its
// length counting the block and four bytes of frame check.
int datapath(u8 __iomem *b)
{
	u64 dma;
	u8 *area = (u8 *)dma_alloc_coherent(nullptr, 8192, &dma, GFP_KERNEL);
	if (!area)
		return -ENOMEM;
	memset(area, 0, 8192);
	auto *tx = (txbd8 *)area;
	auto *rx = (rxbd8 *)(area + 64);
	u8 *t1 = area + 1024, *t2 = t1 + 256, *t3 = t1 + 512, *rbuf = area + 4096;
	memset(t1, 0xff, 6);
	for (int i = 6; i < 64; i++)
		t1[i] = (u8)i;
	t1[12] = 0x88, t1[13] = 0xb5;
	memcpy(t2, t1, 20);
	auto *fcb = (txfcb *)t3;
	fcb->flags = TXFCB_DEFAULT_UDP;
	fcb->l3os = 14;
	fcb->l4os = 20;
	static const u8 udp[42] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 8, 0,
				   0x45, 0, 0, 48, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
				   0x12, 0x34, 0x56, 0x78, 0, 28, 0, 0};
	memcpy(t3 + 8, udp, sizeof(udp));
	for (int i = 0; i < 20; i++)
		t3[8 + 42 + i] = (u8)(0xa0 + i);
	tx[0] = {BD_LFLAG(TXBD_READY | TXBD_LAST | TXBD_CRC) | 64, (u32)dma + 1024};
	tx[1] = {BD_LFLAG(TXBD_READY | TXBD_LAST | TXBD_CRC | 0x4000) | 20, (u32)dma + 1024 + 256};
	tx[2] = {BD_LFLAG(TXBD_READY | TXBD_LAST | TXBD_CRC | TXBD_TOE | TXBD_WRAP) | (8 + 62), (u32)dma + 1024 + 512};
	for (int i = 0; i < 4; i++)
		rx[i] = {BD_LFLAG(RXBD_EMPTY | (i == 3 ? RXBD_WRAP : 0)), (u32)dma + 4096 + 1024 * i};
	wr(b, GFAR_MACSTNADDR1, 0x01e00000);
	wr(b, GFAR_MACSTNADDR2, 0x00020000);
	wr(b, GFAR_MRBLR, 1024);
	wr(b, GFAR_MAXFRM, 1536);
	wr(b, GFAR_TBASE(0), (u32)dma);
	wr(b, GFAR_RBASE(0), (u32)dma + 64);
	wr(b, GFAR_TCTRL, TCTRL_INIT_CSUM);
	wr(b, GFAR_RCTRL, RCTRL_CHECKSUMMING);
	wr(b, GFAR_TQUEUE, TQUEUE_EN(0));
	wr(b, GFAR_RQUEUE, RQUEUE_EN(0));
	wr(b, GFAR_MACCFG2, MACCFG2_INIT);
	wr(b, GFAR_MACCFG1, MACCFG1_TX_EN | MACCFG1_RX_EN);
	wr(b, GFAR_DMACTRL, DMACTRL_INIT);
	wr(b, GFAR_RSTAT, RSTAT_CLEAR_RHALT(0));
	wr(b, GFAR_TSTAT, TSTAT_CLEAR_THALT(0));
	int sent = 0;
	for (int i = 0; i < 100 && sent < 3; i++, msleep(10))
		sent = !(tx[0].lstatus & BD_LFLAG(TXBD_READY)) + !(tx[1].lstatus & BD_LFLAG(TXBD_READY)) +
		       !(tx[2].lstatus & BD_LFLAG(TXBD_READY));
	printk("etsec_model: sent %d, ready for frames\n", sent);
	int got = 0;
	for (int i = 0; i < 300 && got < 3; i++, msleep(10))
		for (got = 0; got < 3 && !(rx[got].lstatus & BD_LFLAG(RXBD_EMPTY));)
			got++;
	int ret = sent == 3 && got == 3 ? 0 : -EIO;
	for (int i = 0; i < got; i++) {
		u8 *r = rbuf + 1024 * i;
		u16 st = (u16)(rx[i].lstatus >> 16), len = (u16)rx[i].lstatus;
		static const u8 dst[3][6] = {{2, 0, 0, 0, 0xe0, 1}, {2, 0, 0, 0, 0x99, 0x99}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
		int fcb_zero = !memcmp(r, "\0\0\0\0\0\0\0\0", 8);
		printk("etsec_model: received %d: status %04x length %u, control block %s\n", i, st, len,
		       fcb_zero ? "zero" : "set");
		if (st != RXBD_LAST || len != 8 + 68 + 4 || !fcb_zero || memcmp(r + 8, dst[i], 6))
			ret = -EIO;
	}
	u32 counted = 0;
	for (unsigned off = GFAR_STATS_BASE; off < GFAR_STATS_BASE + 4 * GFAR_STATS_COUNT; off += 4)
		counted |= rd(b, off);
	printk("etsec_model: counters %s, events %08x\n", counted ? "count" : "all zero", rd(b, GFAR_IEVENT));
	wr(b, GFAR_MACCFG1, 0);
	dma_free_coherent(nullptr, 8192, area, dma);
	return counted ? -EIO : ret;
}

// The PHY's link bit follows the netdev's link (the runner switches it
// from the monitor at the marker).
int link_follows(u8 __iomem *b)
{
	int seen[3] = {mii_read(b, 1, 1), -1, -1};
	printk("etsec_model: link watch\n");
	for (int i = 0, n = 1; i < 500 && n < 3; i++) {
		msleep(10);
		int now = mii_read(b, 1, 1);
		if (now != seen[n - 1]) {
			seen[n++] = now;
			printk("etsec_model: status %04x\n", now);
		}
	}
	return seen[0] == 0xff6d && seen[1] == 0xff69 && seen[2] == 0xff6d ? 0 : -EIO;
}

int etsec_model(void)
{
	u8 __iomem *b = (u8 __iomem *)ioremap(ETSEC0, GFAR_REGS_SIZE);
	if (!b)
		return -ENOMEM;
	printk("etsec_model: id %08x %08x, ecntrl %08x\n", rd(b, GFAR_TSEC_ID), rd(b, GFAR_TSEC_ID + 4),
	       rd(b, GFAR_ECNTRL));
	int ret = rd(b, GFAR_TSEC_ID) == 0x01240000 ? 0 : -ENODEV;
	if (!ret)
		ret = management(b);
	if (!ret)
		ret = datapath(b);
	if (!ret)
		ret = link_follows(b);
	iounmap(b);
	return ret;
}
KTEST_LATE(etsec_model);

} // namespace
