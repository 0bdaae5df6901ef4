// Minimal doubles of the multicast membership calls (net/ipv4/igmp.cpp),
// which record what the socket options hand them.
#include "igmp_record.h"

igmp_record igmp_rec;

// Stands for igmp.cpp's net.ipv4.igmp_max_msf setting.
int sysctl_igmp_max_msf = 10;

// Stands for ip_mc_join_group: records the request, answers as told.
int ip_mc_join_group(struct sock *, struct ip_mreqn *imr)
{
	igmp_rec.calls.push_back({'j', *imr, 0, 0, {}, 0, {}});
	return igmp_rec.join_answer;
}

// Stands for ip_mc_group_leave.
int ip_mc_group_leave(struct sock *, struct ip_mreqn *imr)
{
	igmp_rec.calls.push_back({'l', *imr, 0, 0, {}, 0, {}});
	return 0;
}

// Stands for ip_mc_source_change.
int ip_mc_source_change(int add, int omode, struct sock *, struct ip_mreq_source *mreqs, int ifindex)
{
	igmp_rec.calls.push_back({'s', {}, add, omode, *mreqs, ifindex, {}});
	return 0;
}

// Stands for ip_mc_filter_set: keeps the whole filter.
int ip_mc_filter_set(struct sock *, struct ip_msfilter *msf, int ifindex)
{
	igmp_call c = {'f', {}, 0, 0, {}, ifindex, {msf->imsf_multiaddr, msf->imsf_interface, msf->imsf_fmode,
						      msf->imsf_numsrc}};
	for (u32 i = 0; i < msf->imsf_numsrc; i++)
		c.words.push_back(msf->imsf_slist[i]);
	igmp_rec.calls.push_back(c);
	return 0;
}

// Stands for ip_mc_filter_get: records the request header it was given.
int ip_mc_filter_get(struct sock *, struct ip_msfilter *msf, io_buf, io_buf)
{
	igmp_rec.calls.push_back({'g', {}, 0, 0, {}, 0, {msf->imsf_multiaddr, msf->imsf_interface}});
	return 0;
}

// Stands for ip_mc_group_filter_get.
int ip_mc_group_filter_get(struct sock *, struct group_filter *gsf, io_buf, io_buf)
{
	igmp_rec.calls.push_back({'G', {}, 0, 0, {}, (int)gsf->gf_interface, {gsf->gf_group.ss_family}});
	return 0;
}
