// SPDX-License-Identifier: MIT
// What the process may use: the memory the engine's heap is sized under,
// and the CPUs the host's stat workers and the engine's helper threads are
// counted by. A cgroup's limit is the least that the cgroup the
// process is in and every cgroup above it sets, in the unified hierarchy
// (cgroup2) and in the first one (cgroup) alike, read where
// /proc/self/mountinfo says each is mounted. Allocates nothing: the engine's
// context is made where memory is short too.
#ifndef VORN_CGROUP_H
#define VORN_CGROUP_H

#include <stdint.h>

struct vorn_cgroup_limits {
  uint64_t memory;  // bytes; UINT64_MAX when no cgroup sets a limit
  unsigned cpus;    // the CPUs a quota of time allows, rounded up; 0 for none
};

// The limits as the files `mountinfo` (as /proc/self/mountinfo) and
// `cgroup` (as /proc/self/cgroup) tell them; none when they cannot be read.
vorn_cgroup_limits vorn_cgroup_limits_of(const char *mountinfo, const char *cgroup);

// The CPUs a quota of `quota` microseconds of time every `period`
// microseconds allows, rounded up; 0 for no quota (a quota or period of 0
// or less).
unsigned vorn_cgroup_cpus_of_quota(long long quota, long long period);

// The memory the process may still take: the least of its cgroups' limit
// and what ulimit -v leaves of its address space; UINT64_MAX when neither
// sets one.
uint64_t vorn_memory_room();

// The CPUs this process may run on: those of its affinity mask, fewer when
// its cgroups cap its time; at least 1.
unsigned vorn_usable_cpus();

#endif  // VORN_CGROUP_H
