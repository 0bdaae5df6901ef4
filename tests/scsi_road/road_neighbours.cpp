// Stand-ins for the mid-layer parts around the request road that are not
// in the tree yet: classification and entry into recovery (error
// handling) and the printers. Each is small and scriptable from
// road_test.cpp.
#include <cstdlib>
#include <cstring>
#include "road_neighbours.h"

road_script road;

extern "C" {

int scsi_command_normalize_sense(struct scsi_cmd *cmd, struct scsi_sense_info *si)
{
	memset(si, 0, sizeof(*si));
	const u8 *s = cmd->sense;
	si->response_code = s[0] & 0x7f;
	if ((si->response_code & 0x70) != 0x70)
		return 0;
	si->sense_key = s[2] & 0x0f;
	si->asc = s[12];
	si->ascq = s[13];
	si->additional_length = s[7];
	return 1;
}

int scsi_decide_disposition(struct scsi_cmd *cmd)
{
	road.dispositions_asked++;
	if (road.next_disposition) {
		int d = road.next_disposition;
		road.next_disposition = 0;
		return d;
	}
	return DISP_SUCCESS;
}

int scsi_cmd_no_retry(struct scsi_cmd *) { return road.no_retry; }

int scsi_eh_add_command(struct scsi_cmd *cmd, int)
{
	road.eh_offered++;
	return 0;
}

void scsi_eh_wake(struct scsi_host *) { road.eh_wakes++; }

int scsi_rq_timed_out(struct request *) { return BLK_EH_NOT_HANDLED; }

void scsi_print_result(struct scsi_cmd *) { road.prints++; }
void scsi_print_command(struct scsi_cmd *) { road.prints++; }
void scsi_print_sense(const char *, struct scsi_cmd *) { road.prints++; }

}
