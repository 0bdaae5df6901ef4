// A port with its host link and two device slots, built as host
// allocation would leave it, for the tests of this directory.
#pragma once
#include "../../drivers/ata/libata.h"
#include "fake_printk.h"

struct ata_fixture {
	struct ata_port *ap;
	struct ata_link *slave = nullptr;

	ata_fixture() : ap(new ata_port())
	{
		ap->log_id = 1;
		ap->msg_classes = ATA_MSGCLASS_DEFAULT;
		setup_link(&ap->link, 0);
	}
	~ata_fixture()
	{
		delete slave;
		delete ap;
	}
	void setup_link(struct ata_link *link, int pmp)
	{
		link->ap = ap;
		link->pmp = pmp;
		link->active_tag = ATA_POISONED_TAG;
		link->hw_speed_limit = ~0u;
		for (unsigned int i = 0; i < 2; i++) {
			link->device[i].link = link;
			link->device[i].devno = i;
		}
	}
	void add_slave_link()
	{
		slave = new ata_link();
		setup_link(slave, 1);
		ap->second_link = slave;
	}
};
