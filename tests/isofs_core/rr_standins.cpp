// Stand-ins for the Rock Ridge, compressed-file and file-handle files of
// the type until they land: no Rock Ridge entries on any record, no
// compressed files, no handles.
#include "kheaders_prep.h"
#include "../../fs/isofs/isofs.h"

extern "C" {
int get_rock_ridge_filename(struct iso_directory_record *, char *retname, struct inode *)
{
	retname[0] = 0;
	return 0;
}
int parse_rock_ridge_inode(struct iso_directory_record *, struct inode *) { return 0; }
const struct address_space_ops isofs_symlink_aops = {};
const struct address_space_ops zisofs_aops = {};
int zisofs_init(void) { return 0; }
void zisofs_cleanup(void) {}
const struct export_ops isofs_export_ops = {};
}
