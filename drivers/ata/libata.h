// drivers/ata/libata.h: calls the ATA library's files make of each other;
// host drivers use include/orvane/libata.h only.
#pragma once
#include <orvane/libata.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {

struct workqueue;
struct scsi_host;

// Library parameters ("zevuzo.*").
extern int ata_atapi_enabled;
extern int ata_atapi_dmadir;
extern int ata_atapi_passthru16;
extern int ata_fua;
extern int ata_ignore_hpa;
extern int ata_dma_mask;
extern int ata_probe_timeout;
extern int ata_noacpi;
extern int ata_allow_tpm;
extern int ata_atapi_an;

// "ata": the SFF polling task; "ata_aux": hot plug and rescan.
extern struct workqueue *ata_wq;
extern struct workqueue *ata_aux_wq;

// Forced settings ("zevuzo.force").
struct ata_force_param {
	const char *name;
	unsigned int cable;
	int spd_limit;
	unsigned int xfer_mask;
	unsigned int horkage_add;
	unsigned int horkage_remove;
	unsigned int lflags;
};
struct ata_force_ent {
	int port; // print number, -1 every port
	int device; // link number + devno (or + 15), -1 every device
	struct ata_force_param param;
};
extern struct ata_force_ent *ata_force_tbl;
extern int ata_force_tbl_size;
int ata_init(void);
void ata_exit(void);
// Parse a force text in place into the table (start-up and tests).
int ata_force_parse(char *text);
void ata_force_free(void);
// The consumers: after cable_probe, at link registration, in device
// configuration and after the device's mode masks are computed.
void ata_force_apply_cable(struct ata_port *ap);
void ata_force_link_limits(struct ata_link *link);
void ata_force_horkage(struct ata_dev *dev);
void ata_force_xfermask(struct ata_dev *dev);

// Queued commands.
void ata_qc_finish(struct ata_qc *qc);
// The fast-drain timer of a port (data: the port).
void ata_eh_fastdrain_timerfn(unsigned long arg);
extern unsigned int ata_port_log_counter;

// Identification: the quirk table's rows.
struct ata_quirk_ent {
	const char *model;
	const char *rev; // none: any revision
	unsigned int quirks;
};
int ata_model_pattern_match(const char *patt, const char *name);
// Transfer modes: program the mode chosen for one device into it.
int ata_dev_apply_mode(struct ata_dev *dev);

// Hosts.
struct ata_port *ata_port_create(struct ata_host *host);
void ata_link_setup(struct ata_port *ap, struct ata_link *link, int pmp);
void ata_dev_reset_record(struct ata_dev *dev);
void ata_host_stop_ports(struct ata_host *host);
void ata_host_free(struct ata_host *host);
int ata_port_probe_legacy(struct ata_port *ap);
void ata_port_probe_async(void *data, u64 cookie);

// SCSI hosts, translation and simulation. A port's SCSI host keeps one
// pointer to the port in its private area.
static inline struct ata_port *ata_shost_to_port(struct scsi_host *host)
{
	return *(struct ata_port **)shost_priv(host);
}
int ata_scsi_hosts_add(struct ata_host *host, struct scsi_host_methods *sht);
struct ata_dev *ata_scsi_lookup_dev(struct ata_port *ap, const struct scsi_device *sdev);
struct ata_dev *ata_scsi_lookup_dev_enabled(struct ata_port *ap, const struct scsi_device *sdev);
int ata_scsi_issue_translated(struct ata_dev *dev, struct scsi_cmd *cmd, ata_scsi_done_fn done, ata_xlat_fn_t xlat);
unsigned int ata_xlat_read_write(struct ata_qc *qc);
unsigned int ata_xlat_verify(struct ata_qc *qc);
unsigned int ata_xlat_flush(struct ata_qc *qc);
unsigned int ata_xlat_start_stop(struct ata_qc *qc);
unsigned int ata_xlat_trim(struct ata_qc *qc);
unsigned int ata_xlat_pass_through(struct ata_qc *qc);
unsigned int ata_xlat_packet(struct ata_qc *qc);
void ata_scsi_complete_translated(struct ata_qc *qc);
void ata_packet_complete(struct ata_qc *qc);
void ata_packet_sense_done(struct ata_qc *qc);
void ata_sense_from_tf(unsigned int id, u8 drv_stat, u8 drv_err, u8 *sk, u8 *asc, u8 *ascq, int verbose);
void ata_build_descriptor_sense(struct ata_qc *qc);
void ata_scsi_fail_with_sense(struct scsi_cmd *cmd, u8 sk, u8 asc, u8 ascq);
void ata_scsi_fail_invalid_field(struct scsi_cmd *cmd, ata_scsi_done_fn done);
void ata_scsi_simulate(struct ata_dev *dev, struct scsi_cmd *cmd, ata_scsi_done_fn done);
void ata_scsi_attach_devices(struct ata_port *ap, int sync);
void ata_scsi_hotplug_work(struct work *work);
void ata_scsi_rescan_work(struct work *work);
int ata_scsi_rescan_request(struct scsi_host *shost, unsigned int channel, unsigned int id, unsigned int lun);
int ata_scsi_dev_offline(struct ata_dev *dev);

// Error handling.
unsigned long ata_eh_internal_timeout(struct ata_dev *dev, u8 cmd);
void ata_eh_internal_timeout_bump(struct ata_dev *dev, u8 cmd);
void ata_err_history_add(struct ata_err_history *ring, unsigned int eflags, unsigned int err_mask);
struct ata_err_entry *ata_err_history_newest(struct ata_err_history *ring);
int ata_err_history_walk(struct ata_err_history *ring, int (*fn)(struct ata_err_entry *ent, void *arg), void *arg);
void ata_eh_action_clear(struct ata_link *link, struct ata_dev *dev, struct ata_eh_request *ehi, unsigned int action);
void ata_eh_action_starting(struct ata_link *link, struct ata_dev *dev, unsigned int action);
void ata_eh_action_done(struct ata_link *link, struct ata_dev *dev, unsigned int action);
void ata_scsi_eh_strategy(struct scsi_host *shost);
void ata_eh_analyze_port(struct ata_port *ap);
void ata_eh_analyze_link(struct ata_link *link);
void ata_eh_print_report(struct ata_port *ap);
void ata_eh_return_commands(struct ata_port *ap);
int ata_eh_read_ncq_log(struct ata_dev *dev, int *tag, struct ata_taskfile *tf);
unsigned int ata_eh_packet_request_sense(struct ata_dev *dev, u8 *sense_buf, u8 dfl_sense_key);
const char *ata_cmd_name(u8 command);
int ata_eh_recover_port(struct ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
			ata_reset_fn_t hardreset, ata_postreset_fn_t postreset, struct ata_link **r_failed_link);
int ata_eh_link_reset(struct ata_link *link, int classify, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
		      ata_reset_fn_t hardreset, ata_postreset_fn_t postreset);
unsigned int ata_eh_slow_down(struct ata_dev *dev, unsigned int eflags, unsigned int err_mask);
int ata_eh_probe_schedule(struct ata_dev *dev);
void ata_eh_dev_detach(struct ata_dev *dev);
int ata_eh_modes_apply(struct ata_link *link, struct ata_dev **r_failed_dev);
void ata_eh_park_issue(struct ata_dev *dev, int park);

// SFF internals shared with the BMDMA and reset code.
// The PIO polling task port_work runs (its command in port_work_data).
void ata_sff_poll_work(struct work *work);
u8 ata_sff_read_altstatus(struct ata_port *ap);
void ata_sff_flush_writes(struct ata_port *ap);
u8 ata_sff_spin_status(struct ata_port *ap, u8 bits, unsigned int rounds);

} // extern "C"
