// PHY interrupts on a real line of the recording chip: the handler holds
// the line off and hands over to work, the work re-reads the PHY and runs
// the state machine at once, a halted PHY's interrupt is not its own, and
// stopping gives back every hold on the line.
#include "phy_model.h"
#include "fake_irq_chip.h"
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <string>

namespace {

constexpr unsigned IRQ = 41;
constexpr int ADDR = 6;
constexpr u32 ID = 0x02230030;

// Order log shared by the ack and config callbacks. Tests compare it as one string, so a clear()
// marks where the observed stretch begins.
std::string trace;
int did_answer = 1;
int config_intr_result;
int irq_ack(struct phy_device *) { trace += "ack "; return 0; }
// The word is logged before the result is returned, so a call that fails still shows in the trace.
int irq_config(struct phy_device *phydev)
{
	trace += phydev->interrupts == PHY_INTERRUPT_ENABLED ? "on " : "off ";
	return config_intr_result;
}
int irq_did(struct phy_device *) { return did_answer; }

struct phy_driver irq_driver = {
	.phy_id = ID,
	.name = "test interrupt PHY",
	.phy_id_mask = 0xfffffff0,
	.features = PHY_GBIT_FEATURES,
	.flags = PHY_HAS_INTERRUPT,
	.config_aneg = genphy_config_aneg,
	.read_status = genphy_read_status,
	.ack_interrupt = irq_ack,
	.config_intr = irq_config,
	.did_interrupt = irq_did,
	.driver = {},
};

void on_link(struct net_device *) {}

struct phy_irq : ::testing::Test {
	mdio_model m;
	struct irq_chip chip;
	struct irq_desc *desc = nullptr;
	int irqs[PHY_MAX_ADDR];
	struct phy_device *phy = nullptr;
	net_device eth{};

	void SetUp() override
	{
		phy_layer_once();
		// A function-local static is initialised once per process: the first test registers the
		// driver, later ones just check the stored outcome.
		static bool ready = phy_driver_register(&irq_driver) == 0;
		ASSERT_TRUE(ready);
		if (!irq_desc_table)
			irq_desc_boot_init();
		fake_chip_reset();
		desc = irq_to_desc_alloc(IRQ, 0);
		ASSERT_NE(desc, nullptr);
		irq_dynamic_init(IRQ);
		fake_irq_chip_init(&chip);
		set_irq_chip(IRQ, &chip);
		set_irq_handler(IRQ, handle_simple_irq);
		local_irq_enable();

		for (int &i : irqs)
			i = PHY_POLL;
		irqs[ADDR] = (int)IRQ;
		m.put_phy(ADDR, ID);
		// ~(1u << 6) is 0xffffffbf; the one clear bit leaves address 6 to be scanned.
		m.make_bus("model", "iq", ~(1u << ADDR));
		m.bus->irq = irqs;
		ASSERT_EQ(mdiobus_register(m.bus), 0);
		phy = m.bus->phy_map[ADDR];
		ASSERT_NE(phy, nullptr);
		// Cleared before connecting, so a test that does not clear it again starts with the "ack
		// on " that connecting leaves.
		trace.clear();
		did_answer = 1;
		config_intr_result = 0;
		ASSERT_EQ(phy_connect_direct(&eth, phy, on_link, 0, PHY_INTERFACE_MODE_GMII), 0);
		fake_workqueue_run_pending(); // the first run of the machine
	}

	void TearDown() override
	{
		// Disconnecting needs the bus, which is still there: m's destructor drops it after
		// TearDown has returned.
		if (phy)
			phy_disconnect(phy);
		fake_workqueue_run();
		irq_dynamic_init(IRQ);
	}

	// Plays the hardware's part: the flow handler runs with local interrupts off and inside
	// hardirq context, then both are undone in reverse order.
	void fire()
	{
		local_irq_disable();
		hardirq_enter();
		desc->handle_irq(IRQ, desc);
		hardirq_exit();
		local_irq_enable();
	}
};

} // namespace

TEST_F(phy_irq, connect_requests_the_line_and_enables_the_phy)
{
	EXPECT_EQ(phy->irq, (int)IRQ);
	ASSERT_NE(desc->action, nullptr);
	EXPECT_STREQ(desc->action->name, "phy_interrupt");
	EXPECT_TRUE(desc->action->flags & IRQF_SHARED_LINE);
	EXPECT_EQ(trace, "ack on ");
	EXPECT_EQ(phy->interrupts, PHY_INTERRUPT_ENABLED);
}

TEST_F(phy_irq, an_interrupt_becomes_work_that_looks_at_the_link)
{
	phy_start(phy);
	m.regs[ADDR][MII_BMSR] |= BMSR_LSTATUS | BMSR_ANEGCOMPLETE;
	phy_run(phy);
	phy_run(phy);
	ASSERT_EQ(phy->state, PHY_RUNNING);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING) << "an interrupt-driven PHY is not polled";

	trace.clear();
	fire();
	EXPECT_EQ(desc->depth, 1u) << "held off until the work has looked";
	EXPECT_EQ(atomic_read(&phy->irq_disable), 1);
	EXPECT_TRUE(work_pending(&phy->phy_queue));

	// The link bit falls after the interrupt was taken but before its work runs, so the PHY_NOLINK
	// at the end comes from a fresh read of the status register.
	m.regs[ADDR][MII_BMSR] &= ~BMSR_LSTATUS;
	fake_workqueue_run_pending(); // the machine's tick, then the interrupt work
	EXPECT_EQ(trace, "off ack on ");
	EXPECT_EQ(phy->state, PHY_CHANGELINK);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(atomic_read(&phy->irq_disable), 0);
	EXPECT_EQ(fake_workqueue_last_delay, 0u) << "the machine runs at once";
	fake_workqueue_run_pending();
	EXPECT_EQ(phy->state, PHY_NOLINK);
	EXPECT_FALSE(netif_carrier_ok(&eth));
}

TEST_F(phy_irq, an_interrupt_of_another_device_changes_nothing)
{
	phy->state = PHY_RUNNING;
	// The driver disowns the interrupt, so the hold on the line ends without an acknowledge or a
	// reconfiguration, and the trace stays empty.
	did_answer = 0;
	trace.clear();
	fire();
	fake_workqueue_run_pending();
	EXPECT_EQ(trace, "");
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(atomic_read(&phy->irq_disable), 0);
}

TEST_F(phy_irq, a_halted_phy_does_not_claim_its_interrupt)
{
	phy_stop(phy);
	// SetUp's connect wrote the first "ack on "; phy_stop adds "off ack ", disabling before it
	// acknowledges.
	EXPECT_EQ(trace, "ack on off ack ");
	EXPECT_EQ(phy->interrupts, PHY_INTERRUPT_DISABLED);
	// Compared with a count taken beforehand, not with zero, since the state machine may have work
	// of its own queued.
	unsigned pending = fake_workqueue_pending();
	fire();
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(fake_workqueue_pending(), pending);
}

TEST_F(phy_irq, failing_to_enable_again_halts_and_keeps_the_line_off)
{
	phy->state = PHY_RUNNING;
	fire();
	// Set only after fire(), so the failure strikes the interrupt work and not the connect.
	config_intr_result = -EIO;
	fake_workqueue_run_pending();
	EXPECT_EQ(phy->state, PHY_HALTED);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_EQ(atomic_read(&phy->irq_disable), 1);

	// Stopping the interrupts gives the hold back and frees the line.
	config_intr_result = 0;
	EXPECT_EQ(phy_stop_interrupts(phy), 0);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(atomic_read(&phy->irq_disable), 0);
	phy->irq = PHY_POLL; // disconnect must not stop them twice
}
