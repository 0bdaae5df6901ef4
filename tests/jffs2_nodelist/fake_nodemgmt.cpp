// The node obsoleting of nodemgmt.cpp, reduced to what these tests look
// at: which references were obsoleted, and their state.
#include "fixture.h"

std::vector<struct jffs2_node_ref *> obsoleted_refs;

// Takes the linkage nodelist.h gives it.
void jffs2_mark_node_obsolete(struct jffs2_super_info *, struct jffs2_node_ref *raw)
{
	obsoleted_refs.push_back(raw);
	raw->flash_offset = ref_offset(raw) | REF_OBSOLETE;
}
