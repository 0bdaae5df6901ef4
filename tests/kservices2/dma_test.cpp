#include <gtest/gtest.h>
#include <orvane/dma.h>
#include <orvane/smp.h>
#include <orvane/irqflags.h>
#include <orvane/seq_file.h>
#include <orvane/errno.h>
#include <cstring>
#include <string>
#include "fake_printk.h"
#include "seq_text.h"

extern "C" unsigned host_warn_count;

namespace {

std::string dma_text() { return seq_text(&dma_seq_ops, nullptr); }

TEST(isa_dma, channels_are_claimed_once_and_freed_with_warnings_for_misuse)
{
	EXPECT_EQ(dma_text(), " 4: cascade\n");
	EXPECT_EQ(request_dma(4, "floppy"), -EBUSY);
	EXPECT_EQ(request_dma(8, "floppy"), -EINVAL);
	ASSERT_EQ(request_dma(2, "floppy"), 0);
	EXPECT_EQ(request_dma(2, "other"), -EBUSY);
	EXPECT_EQ(dma_text(), " 2: floppy\n 4: cascade\n");

	fake_printk_clear();
	free_dma(2);
	EXPECT_EQ(fake_printk_len, 0u);
	free_dma(2);
	EXPECT_NE(strstr(fake_printk_log, "Trying to free free DMA2"), nullptr);
	free_dma(9);
	EXPECT_NE(strstr(fake_printk_log, "Trying to free DMA9"), nullptr);
	EXPECT_EQ(dma_text(), " 4: cascade\n");
	EXPECT_EQ(request_dma(2, "again"), 0);
	free_dma(2);
}

void note_call(void *arg)
{
	*static_cast<int *>(arg) = irqs_disabled() ? 1 : 2;
}

TEST(up_cross_call, another_cpu_warns_and_the_function_still_runs_with_interrupts_off)
{
	local_irq_enable();
	int seen = 0;
	unsigned warns = host_warn_count;
	EXPECT_EQ(smp_call_function_single(1, note_call, &seen, 1), 0);
	EXPECT_EQ(seen, 1);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_FALSE(irqs_disabled());
	// A caller that holds interrupts off keeps them off.
	local_irq_disable();
	EXPECT_EQ(smp_call_function_single(0, note_call, &seen, 1), 0);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(host_warn_count, warns + 1);
	local_irq_enable();
}

} // namespace
