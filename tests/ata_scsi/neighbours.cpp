// neighbours.cpp: the port's issue and result methods: a sent command waits
// for the test to complete it with the registers it stages.
#include "ata_scsi_fixture.h"

struct ata_qc *ats_submitted;
struct ata_taskfile ats_result;

unsigned int ats_qc_send(struct ata_qc *qc)
{
	ats_submitted = qc;
	return 0;
}

bool ats_qc_read_result(struct ata_qc *qc)
{
	unsigned int flags = qc->result_taskfile.flags;
	qc->result_taskfile = ats_result;
	qc->result_taskfile.flags = flags;
	return true;
}
