// scsi_sim_cdrom.h: the scripted target's CD-ROM drive (a kind of unit,
// scsi_sim.h). A unit made with scsi_sim_lu_add_kind(..., &scsi_sim_cdrom_kind)
// is a removable type-5 drive with a tray and a disc of 2048-byte blocks in
// the unit's store (SCSI_SIM_CDROM_BLOCKS of room). Beyond the disk's table
// it answers MODE SENSE page 0x2a (the capabilities below), MODE SELECT(6)
// of the block length (2048, 2340, 2352), READ(10) of raw sectors at 2340 or
// 2352, READ CD, READ TOC (formats 0 and 1, LBA and MSF), READ SUB-CHANNEL
// (catalogue number), GET CONFIGURATION (current profile only), GET EVENT
// STATUS NOTIFICATION (media class), START STOP UNIT with load/eject, SET CD
// SPEED and the two PLAY AUDIO forms. READ DISC INFORMATION and READ TRACK
// INFORMATION are invalid commands.
//
// The disc: tracks 1..ntracks at the given start blocks, a control nibble
// each (4: data), the lead-out at lu->blocks. A new disc (scsi_sim_cdrom_insert)
// raises a unit attention, 0x28/0x00, as a real drive does.
#pragma once
#include "scsi_sim.h"

#define SCSI_SIM_CDROM_BLOCKS 4096u
#define SCSI_SIM_CDROM_TRACKS 8

struct scsi_sim_cdrom {
	u8 caps[28]; // mode page 0x2a as answered (bytes 0-1 filled in)
	bool no_caps_page; // MODE SENSE of 0x2a: ILLEGAL REQUEST
	u8 bd_len_claim; // non-zero: the block-descriptor length its mode header claims
	bool tray_open;
	bool has_disc; // a disc sits in the drive (or on the open tray)
	u32 block_len; // set by MODE SELECT; READ(10) sectors of this size
	u32 capacity_block_len; // non-zero: READ CAPACITY answers this block length
	u8 sector_mode; // mode byte of raw sector headers (1, or 2 for XA)
	bool no_read_cd; // READ CD is an invalid command
	bool no_play_ti; // PLAY AUDIO TRACK/INDEX is an invalid command
	bool no_events; // GET EVENT STATUS NOTIFICATION is an invalid command
	unsigned ntracks;
	u32 track_start[SCSI_SIM_CDROM_TRACKS];
	u8 track_ctrl[SCSI_SIM_CDROM_TRACKS];
	u8 last_session_track; // first track of the last session (1: single session)
	char mcn[14]; // catalogue number, 13 digits ("" : none valid)
	u8 media_event; // next media event code (2 new media, 3 removal), then 0
	u32 speed; // last SET CD SPEED read speed
	u8 play[6]; // last PLAY AUDIO MSF: start m/s/f, end m/s/f
	u8 play_ti[4]; // last PLAY AUDIO TRACK/INDEX: start track, index, end track, index
	unsigned plays; // PLAY AUDIO commands carried out
	unsigned mode_selects;
};

extern "C" {

// The drive state of a CD-ROM unit (null for another kind).
struct scsi_sim_cdrom *scsi_sim_cdrom_of(struct scsi_sim_lu *lu);
// Opens the tray and takes the disc out: the medium is gone until a disc
// is inserted again.
void scsi_sim_cdrom_eject(struct scsi_sim_lu *lu);
// A disc of `blocks` 2048-byte blocks (at most SCSI_SIM_CDROM_BLOCKS) with
// one data track, the store's contents, goes in and the tray closes; the
// next command sees the unit attention. -EINVAL for a bad size.
int scsi_sim_cdrom_insert(struct scsi_sim_lu *lu, u64 blocks);

}
