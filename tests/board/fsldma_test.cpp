// The SoC DMA controller driver over a register model: the driver
// programs the model's channel registers through its accessors, the model
// walks the hardware descriptor chain from the current-descriptor
// register, copies, posts the status bits and raises the interrupt.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "fake_pages.h"
#undef __always_inline
#include "../../drivers/dma/fsldma.h"
#include <orvane/dmaengine.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_platform.h>
#include <orvane/platform_device.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/scatterlist.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <asm/page.h>
#include <asm/dma-mapping.h>
#include <orvane/dmapool.h>

extern "C" void *fake_ioremap_base;
extern "C" uint64_t fake_ioremap_phys;

namespace {

constexpr u64 BLOCK_PHYS = 0xfe0021000ull;

// The controller: four channel blocks of 0x80 from +0x100, the general
// status word at +0x300. Registers and descriptors are big-endian.
struct elo_model {
	alignas(64) u8 regs[0x400] = {};
	std::map<u32, u8 *> bus; // the test's buffers by bus address
	unsigned transfer_error_at = ~0u; // a descriptor index that fails
	std::vector<u32> counts;         // byte counts of the descriptors walked

	u32 rd(unsigned off) const { return get_unaligned_be32(regs + off); }
	void wr(unsigned off, u32 v) { put_unaligned_be32(v, regs + off); }
	static unsigned ch(int i) { return 0x100 + 0x80 * i; }

	u8 *virt(u64 addr)
	{
		auto it = bus.upper_bound((u32)addr);
		if (it != bus.begin()) {
			--it;
			return it->second + ((u32)addr - it->first);
		}
		return (u8 *)lowmem_virt(addr); // a pool block
	}
	u32 bus_of(u8 *p, size_t len)
	{
		u32 a = (u32)__pa(page_address(virt_to_page(p))) + (u32)offset_in_page(p);
		bus[a] = p;
		(void)len;
		return a;
	}

	// Runs channel i when started: the whole chain, then the status.
	bool run(int i)
	{
		unsigned c = ch(i);
		if (!(rd(c) & FSL_DMA_MR_CS))
			return false;
		u64 desc = ((u64)rd(c + 0x08) << 32) | (rd(c + 0x0c) & ~0x1fu);
		u32 status = 0;
		for (unsigned n = 0;; n++) {
			const u8 *d = virt(desc);
			u32 count = get_unaligned_be32(d + 0x18);
			counts.push_back(count);
			u64 src = ((u64)(get_unaligned_be32(d + 0x00) & 0xf) << 32) | get_unaligned_be32(d + 0x04);
			u64 dst = ((u64)(get_unaligned_be32(d + 0x08) & 0xf) << 32) | get_unaligned_be32(d + 0x0c);
			if (n == transfer_error_at)
				status |= FSL_DMA_SR_TE;
			else if (count == 0)
				status |= FSL_DMA_SR_PE;
			else
				memcpy(virt(dst), virt(src), count);
			wr(c + 0x20, 0);
			u32 next_lo = get_unaligned_be32(d + 0x14);
			if (next_lo & FSL_DMA_EOL)
				break;
			desc = ((u64)get_unaligned_be32(d + 0x10) << 32) | (next_lo & ~0x1fu);
		}
		if (!(status & FSL_DMA_SR_PE))
			status |= FSL_DMA_SR_EOSI | FSL_DMA_SR_EOLNI;
		wr(c, rd(c) & ~FSL_DMA_MR_CS); // stopped, not busy
		wr(c + 0x04, status);
		// The general status byte of the channel.
		wr(0x300, rd(0x300) | (status & 0xff) << (24 - 8 * i));
		return true;
	}
};

// Status writes clear the bits written: the driver writes the value back.
void ack_model(elo_model &m)
{
	for (int i = 0; i < 4; i++)
		m.wr(elo_model::ch(i) + 4, 0);
	m.wr(0x300, 0);
}

irqreturn_t fire_irq(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	EXPECT_NE(desc->action, nullptr) << irq;
	if (!desc->action)
		return IRQ_NONE;
	EXPECT_EQ(desc->action->next, nullptr) << "one handler: " << desc->action->name;
	irqreturn_t r = desc->action->handler(irq, desc->action->dev_cookie);
	softirq_run_pending(); // the cleanup tasklet, after the interrupt
	return r;
}

void prepare_irq(unsigned irq)
{
	if (!irq_desc_table)
		irq_desc_boot_init();
	ASSERT_NE(irq_to_desc_alloc(irq, 0), nullptr);
	irq_dynamic_init(irq);
	set_irq_chip(irq, &irq_chip_dummy);
}

std::string tree_src(bool controller_irq, bool with_bad_channel, bool elo = false)
{
	std::string chans;
	const unsigned offs[] = {0x100, 0x200, 0x280}; // channel 1 absent
	for (unsigned off : offs) {
		char buf[256];
		snprintf(buf, sizeof(buf),
			 "dma-channel@%x { compatible = \"%s\"; reg = <0x%x 0x80>; %s };\n", off,
			 elo ? "fsl,elo-dma-channel" : "fsl,eloplus-dma-channel", off, controller_irq ? "" : (std::string("interrupts = <") + std::to_string(20 + off / 0x80) + " 2>;").c_str());
		chans += buf;
	}
	if (with_bad_channel)
		chans += "dma-channel@300 { compatible = \"fsl,eloplus-dma-channel\"; reg = <0x300 0x80>; interrupts = <30 2>; };\n";
	return std::string(R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <1>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; };
	soc@fe0000000 {
		compatible = "simple-bus";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		interrupt-parent = <&pic>;
		dma@21300 {
			compatible = ")" + std::string(elo ? "fsl,elo-dma" : "fsl,eloplus-dma") + R"(";
			#address-cells = <1>;
			#size-cells = <1>;
			reg = <0x21300 0x4>;
			ranges = <0x0 0x21100 0x300>;
			)") + (controller_irq ? "interrupts = <14 2>;" : "") + R"(
			cell-index = <0>;
)" + [&] {
		// Channel registers relative to the controller's window at 0x21100.
		std::string rel;
		for (size_t p = 0; (p = chans.find("reg = <0x", p)) != std::string::npos;) {
			p += 9;
			size_t e = chans.find(' ', p);
			unsigned v = std::stoul(chans.substr(p, e - p), nullptr, 16) - 0x100;
			chans.replace(p, e - p, [&] { char b[16]; snprintf(b, sizeof(b), "%x", v); return std::string(b); }());
		}
		return chans;
	}() + R"(
		};
	};
};)";
}

const of_match_entry buses[] = {{"", "", "simple-bus", nullptr}, {"", "", "", nullptr}};

struct elo_board {
	elo_model model;
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	fsldma_device *fdev = nullptr;
	platform_device *pdev = nullptr;
	printk_capture log;

	elo_board(bool controller_irq, bool with_bad_channel = false, bool elo = false)
		: blob(dtb_from_source(tree_src(controller_irq, with_bad_channel, elo)))
	{
		for (unsigned irq : {114u, 122u, 124u, 125u, 130u})
			prepare_irq(irq);
		fake_ioremap_base = model.regs;
		fake_ioremap_phys = BLOCK_PHYS;
		static bool registered = [] {
			softirq_boot_init();
			softirq_preemption = 0; // softirqs run where they are raised
			dma_bus_init();
			dma_channel_table_init();
			return fsldma_init() == 0;
		}();
		EXPECT_TRUE(registered);
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
		EXPECT_EQ(of_platform_bus_probe(nullptr, buses, nullptr), 0);
		of_node *np = of_find_node_by_path("/soc@fe0000000/dma@21300");
		pdev = of_find_device_by_node(np);
		of_node_put(np);
		if (pdev)
			fdev = (fsldma_device *)dev_get_drvdata(&pdev->dev);
	}
	~elo_board()
	{
		std::vector<of_node *> nodes;
		for (of_node *np = allnodes; np; np = np->allnext)
			nodes.push_back(np);
		if (pdev)
			of_dev_put(pdev);
		for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
			platform_device *dev = of_find_device_by_node(*it);
			if (dev) {
				of_device_unregister(dev);
				of_dev_put(dev);
			}
		}
		allnodes = nullptr;
		kfree(head);
		fake_ioremap_base = nullptr;
	}
	fsldma_chan *chan(int i) { return fdev ? fdev->chan[i] : nullptr; }
};

fsl_desc_sw *desc_of(dma_tx_descriptor *tx) { return container_of(tx, fsl_desc_sw, async_tx); }
u32 be(u32 v) { return be32_to_cpu(v); }

void count_cb(void *p) { ++*(int *)p; }

} // namespace

TEST(fsldma, probe_numbers_channels_by_register_offset)
{
	elo_board b(false, true);
	ASSERT_NE(b.fdev, nullptr);
	EXPECT_NE(b.chan(0), nullptr);
	EXPECT_EQ(b.chan(1), nullptr);
	EXPECT_NE(b.chan(2), nullptr);
	ASSERT_NE(b.chan(3), nullptr) << "offset 0x280 is channel 3";
	EXPECT_EQ(b.fdev->common.chancnt, 3u);
	EXPECT_TRUE(b.log.has("too many channels for device")) << b.log.text;
	EXPECT_TRUE(b.log.has(": #3 (fsl,eloplus-dma-channel), irq 125\n")) << b.log.text;
	EXPECT_EQ(b.chan(0)->feature, FSL_DMA_IP_85XX | FSL_DMA_BIG_ENDIAN);
	EXPECT_EQ(b.model.rd(elo_model::ch(0)), 0x08000340u) << "interrupts on, 256-byte bandwidth";
	EXPECT_EQ(b.model.rd(elo_model::ch(0) + 0x0c), FSL_DMA_SNEN);
	EXPECT_TRUE(dma_has_cap(DMA_MEMCPY, b.fdev->common.cap_mask));
	EXPECT_TRUE(dma_has_cap(DMA_SLAVE, b.fdev->common.cap_mask));
}

TEST(fsldma, long_copies_split_and_chains_link_on_submit)
{
	elo_board b(false);
	ASSERT_NE(b.chan(0), nullptr);
	dma_channel *c = &b.chan(0)->common;
	ASSERT_EQ(b.fdev->common.device_alloc_chan_resources(c), 1);

	dma_tx_descriptor *tx = b.fdev->common.device_prep_dma_memcpy(c, 0x10000000, 0x20000000, 0x5000000, DMA_PREP_INTERRUPT);
	ASSERT_NE(tx, nullptr);
	fsl_desc_sw *first = desc_of(tx);
	ASSERT_EQ(first->node.next->next, &first->tx_list) << "two descriptors";
	fsl_desc_sw *second = container_of(first->node.next, fsl_desc_sw, node);
	EXPECT_EQ(be(first->hw.count), 0x3FFFFFFu);
	EXPECT_EQ(be(second->hw.count), 0x1000001u);
	EXPECT_EQ(be(second->hw.src_lo), 0x20000000u + 0x3FFFFFF);
	EXPECT_EQ(be(first->hw.src_hi), 0x00050000u) << "snooping read";
	EXPECT_EQ(be(first->hw.dst_hi), 0x00050000u) << "snooping write";
	EXPECT_EQ(be(first->hw.next_lo), (u32)second->bus) << "linked, no end mark";
	EXPECT_EQ(be(second->hw.next_lo) & FSL_DMA_EOL, FSL_DMA_EOL);
	EXPECT_EQ(first->async_tx.cookie, 0);
	EXPECT_EQ(second->async_tx.cookie, -EBUSY);
	EXPECT_EQ(second->async_tx.flags, DMA_PREP_INTERRUPT);

	dma_tx_descriptor *tx2 = b.fdev->common.device_prep_dma_memcpy(c, 0x30000000, 0x40000000, 64, 0);
	ASSERT_NE(tx2, nullptr);
	dma_cookie_t k1 = tx->tx_submit(tx), k2 = tx2->tx_submit(tx2);
	EXPECT_EQ(k1, 2) << "one cookie per descriptor";
	EXPECT_EQ(k2, 3);
	EXPECT_EQ(be(second->hw.next_lo) & ~0x1fu, (u32)desc_of(tx2)->bus) << "the first chain runs into the second";
	EXPECT_EQ(b.fdev->common.device_prep_dma_memcpy(c, 0, 0, 0, 0), nullptr) << "nothing to copy";

	fsl_dma_device_control(c, 0, 0);
	EXPECT_TRUE(list_empty(&b.chan(0)->ld_pending));
	b.fdev->common.device_free_chan_resources(c);
}

TEST(fsldma, copies_through_the_engine_complete_by_channel_interrupt)
{
	elo_board b(false);
	ASSERT_NE(b.chan(2), nullptr);
	dma_channel *c = &b.chan(2)->common;
	ASSERT_EQ(b.fdev->common.device_alloc_chan_resources(c), 1);

	struct page *sp = alloc_pages(GFP_KERNEL, 1), *dp = alloc_pages(GFP_KERNEL, 1);
	ASSERT_NE(sp, nullptr);
	ASSERT_NE(dp, nullptr);
	u8 *src = (u8 *)page_address(sp), *dst = (u8 *)page_address(dp);
	for (int i = 0; i < 8192; i++)
		src[i] = (u8)(i * 13);
	memset(dst, 0, 8192);
	b.model.bus_of(src, 8192);
	b.model.bus_of(dst, 8192);

	dma_cookie_t k1 = dma_async_memcpy_buf_to_buf(c, dst, src, 3000);
	dma_cookie_t k2 = dma_async_memcpy_buf_to_buf(c, dst + 4000, src + 4000, 4192);
	ASSERT_GT(k1, 0);
	ASSERT_GT(k2, k1);
	EXPECT_EQ(b.fdev->common.device_tx_status(c, k1, nullptr, nullptr), DMA_IN_PROGRESS);
	b.fdev->common.device_issue_pending(c);
	EXPECT_EQ(b.model.rd(elo_model::ch(2) + 0x0c) & FSL_DMA_SNEN, FSL_DMA_SNEN);
	ASSERT_TRUE(b.model.run(2)) << "started";
	EXPECT_EQ(b.model.counts, (std::vector<u32>{3000, 4192})) << "both chains in one hardware run";
	EXPECT_EQ(fire_irq(124), IRQ_HANDLED);
	dma_cookie_t done = 0, used = 0;
	EXPECT_EQ(b.fdev->common.device_tx_status(c, k2, &done, &used), DMA_SUCCESS);
	EXPECT_EQ(done, k2);
	EXPECT_EQ(used, k2);
	EXPECT_EQ(memcmp(dst, src, 3000), 0);
	EXPECT_EQ(memcmp(dst + 4000, src + 4000, 4192), 0);
	EXPECT_EQ(dst[3000], 0) << "nothing between the copies";
	EXPECT_TRUE(list_empty(&b.chan(2)->ld_running)) << "descriptors back in the pool";

	// Quiet channel: the status has nothing of its own.
	ack_model(b.model);
	EXPECT_EQ(fire_irq(124), IRQ_NONE);
	b.fdev->common.device_free_chan_resources(c);
	__free_pages(sp, 1);
	__free_pages(dp, 1);
}

TEST(fsldma, controller_interrupt_reads_each_channel_byte_and_interrupt_only_completes)
{
	elo_board b(true);
	ASSERT_NE(b.chan(2), nullptr);
	dma_channel *c = &b.chan(2)->common;
	ASSERT_EQ(b.fdev->common.device_alloc_chan_resources(c), 1);
	int calls = 0;
	dma_tx_descriptor *tx = b.fdev->common.device_prep_dma_interrupt(c, DMA_PREP_INTERRUPT);
	ASSERT_NE(tx, nullptr);
	tx->callback = count_cb;
	tx->callback_param = &calls;
	dma_cookie_t k = tx->tx_submit(tx);
	b.fdev->common.device_issue_pending(c);
	ASSERT_TRUE(b.model.run(2));
	EXPECT_EQ(b.model.rd(0x300), (u32)FSL_DMA_SR_PE << 8) << "channel 2's byte";
	EXPECT_EQ(fire_irq(114), IRQ_HANDLED);
	EXPECT_EQ(b.fdev->common.device_tx_status(c, k, nullptr, nullptr), DMA_SUCCESS);
	EXPECT_EQ(calls, 1);
	ack_model(b.model);
	EXPECT_EQ(fire_irq(114), IRQ_NONE) << "no channel had status";
	b.fdev->common.device_free_chan_resources(c);
}

TEST(fsldma, transfer_error_is_logged_and_the_chain_still_completes)
{
	elo_board b(false);
	dma_channel *c = &b.chan(0)->common;
	ASSERT_EQ(b.fdev->common.device_alloc_chan_resources(c), 1);
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	u8 *buf = (u8 *)page_address(pg);
	b.model.bus_of(buf, 4096);
	dma_cookie_t k = dma_async_memcpy_buf_to_buf(c, buf + 2048, buf, 16);
	b.model.transfer_error_at = 0;
	b.fdev->common.device_issue_pending(c);
	ASSERT_TRUE(b.model.run(0));
	fire_irq(122);
	EXPECT_TRUE(b.log.has("Transfer Error!\n"));
	EXPECT_EQ(b.fdev->common.device_tx_status(c, k, nullptr, nullptr), DMA_SUCCESS);
	b.fdev->common.device_free_chan_resources(c);
	__free_pages(pg, 0);
}

TEST(fsldma, slave_transfers_cut_entries_against_device_ranges)
{
	elo_board b(false);
	dma_channel *c = &b.chan(3)->common;
	ASSERT_EQ(b.fdev->common.device_alloc_chan_resources(c), 1);
	fsl_dma_slave slave{};
	INIT_LIST_HEAD(&slave.addresses);
	fsl_dma_hw_addr r1{}, r2{};
	r1.address = 0xf00000000ull;
	r1.length = 100;
	r2.address = 0xf00010000ull;
	r2.length = 1000;
	list_add_tail(&r1.entry, &slave.addresses);
	list_add_tail(&r2.entry, &slave.addresses);
	slave.request_count = 64;
	slave.dst_loop_size = 4;
	slave.external_start = 1;
	c->private_data = &slave;

	sg_entry sg[2];
	sg_init_table(sg, 2);
	sg[0].dma_address = 0x1000;
	sg[0].dma_length = 150;
	sg[1].dma_address = 0x8000;
	sg[1].dma_length = 2000;
	dma_tx_descriptor *tx = fsl_dma_prep_slave_sg(c, sg, 2, DMA_TO_DEVICE, 0);
	ASSERT_NE(tx, nullptr);
	struct piece {
		u64 src, dst;
		u32 count;
	};
	std::vector<piece> got;
	fsl_desc_sw *d;
	list_for_each_entry(d, &desc_of(tx)->tx_list, node)
		got.push_back({((u64)(be(d->hw.src_hi) & 0xf) << 32) | be(d->hw.src_lo),
			       ((u64)(be(d->hw.dst_hi) & 0xf) << 32) | be(d->hw.dst_lo), be(d->hw.count)});
	ASSERT_EQ(got.size(), 3u) << "ranges used up end the chain";
	EXPECT_EQ(got[0].src, 0x1000u);
	EXPECT_EQ(got[0].dst, 0xf00000000ull);
	EXPECT_EQ(got[0].count, 100u);
	EXPECT_EQ(got[1].src, 0x1000u + 100);
	EXPECT_EQ(got[1].dst, 0xf00010000ull);
	EXPECT_EQ(got[1].count, 50u);
	EXPECT_EQ(got[2].src, 0x8000u);
	EXPECT_EQ(got[2].dst, 0xf00010000ull + 50);
	EXPECT_EQ(got[2].count, 950u);
	u32 mode = b.model.rd(elo_model::ch(3));
	EXPECT_EQ(mode & (FSL_DMA_MR_DAHE | (3u << 16)), FSL_DMA_MR_DAHE | (2u << 16)) << "4-byte destination hold";
	EXPECT_EQ((mode & FSL_DMA_MR_BWC_MASK) >> 24, 6u) << "64-byte requests";
	EXPECT_TRUE(b.chan(3)->feature & FSL_DMA_CHAN_START_EXT);

	// From the device the two addresses change places.
	dma_tx_descriptor *rx = fsl_dma_prep_slave_sg(c, sg, 1, DMA_FROM_DEVICE, 0);
	ASSERT_NE(rx, nullptr);
	EXPECT_EQ(be(desc_of(rx)->hw.src_lo), 0x00000000u);
	EXPECT_EQ(be(desc_of(rx)->hw.dst_lo), 0x1000u);
	c->private_data = nullptr;
	EXPECT_EQ(fsl_dma_prep_slave_sg(c, sg, 2, DMA_TO_DEVICE, 0), nullptr) << "no slave parameters";

	// Prepared but never submitted: given back by the caller's terminate.
	for (dma_tx_descriptor *t : {tx, rx}) {
		fsl_desc_sw *x, *n;
		list_for_each_entry_safe(x, n, &desc_of(t)->tx_list, node) {
			list_del(&x->node);
			dma_pool_free(b.chan(3)->desc_pool, x, x->bus);
		}
	}
	b.fdev->common.device_free_chan_resources(c);
}

TEST(fsldma, elo_channels_are_little_endian_and_snoop_through_the_link)
{
	elo_board b(false, false, true);
	ASSERT_NE(b.chan(0), nullptr);
	EXPECT_EQ(b.chan(0)->feature, FSL_DMA_IP_83XX);
	EXPECT_EQ(b.chan(0)->toggle_ext_pause, nullptr) << "no external pause on these";
	EXPECT_EQ(__builtin_bswap32(b.model.rd(elo_model::ch(0))), 0x00000880u) << "little-endian mode register";
	dma_channel *c = &b.chan(0)->common;
	ASSERT_EQ(b.fdev->common.device_alloc_chan_resources(c), 1);
	dma_tx_descriptor *tx = b.fdev->common.device_prep_dma_memcpy(c, 0x1000, 0x2000, 0x4000000, 0);
	ASSERT_NE(tx, nullptr);
	fsl_desc_sw *first = desc_of(tx), *second = container_of(first->node.next, fsl_desc_sw, node);
	EXPECT_EQ(le32_to_cpu(first->hw.count), 0x3FFFFFFu);
	EXPECT_EQ(le32_to_cpu(second->hw.count), 1u);
	EXPECT_EQ(le32_to_cpu(first->hw.src_lo), 0x2000u);
	EXPECT_EQ(le32_to_cpu(first->hw.src_hi), 0u) << "no snoop attributes in the address words";
	EXPECT_EQ(le32_to_cpu(first->hw.next_lo), (u32)second->bus | FSL_DMA_SNEN) << "snoop in the link";
	EXPECT_EQ(le32_to_cpu(second->hw.next_lo), FSL_DMA_SNEN | FSL_DMA_EOL);
	fsl_desc_sw *x, *n;
	list_for_each_entry_safe(x, n, &first->tx_list, node) {
		list_del(&x->node);
		dma_pool_free(b.chan(0)->desc_pool, x, x->bus);
	}
	b.fdev->common.device_free_chan_resources(c);
}
