// The host architecture: simulated interrupt state and the renaming of
// kernel symbols that collide with the C library.
#include <gtest/gtest.h>
#include <orvane/irqflags.h>
#include <fstream>
#include <string>

TEST(host_irqflags, save_restore_nests)
{
	unsigned long outer, inner;
	local_irq_save(outer);
	EXPECT_TRUE(irqs_disabled());
	local_irq_save(inner);
	local_irq_restore(inner);
	EXPECT_TRUE(irqs_disabled()) << "inner restore must keep the outer disable";
	local_irq_restore(outer);
	EXPECT_FALSE(irqs_disabled());
	{
		irqsave_scope s;
		EXPECT_TRUE(irqs_disabled());
	}
	EXPECT_FALSE(irqs_disabled());
}
