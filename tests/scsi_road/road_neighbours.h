// What the road tests script and read of the stand-ins around the road.
#pragma once
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include "../../drivers/scsi/scsi_priv.h"

struct road_script {
	int next_disposition = 0; // 0: success
	int no_retry = 0;
	int dispositions_asked = 0;
	int eh_offered = 0;
	int eh_wakes = 0;
	int prints = 0;
};
extern road_script road;
