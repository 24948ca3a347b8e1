// The note of a failure of the host's own, kept per thread, and the one rule that sorts
// a failed call of the layer into an entry gone, one refused, or the host's failure.
#pragma once

#include "platform/Platform.h"

#include <string>

namespace tavorn {

// Notes that the operation in progress failed for want of what the host could give, with
// the reason (the first noted stands); ClearHostFailure forgets it as an operation begins,
// NotedHostFailure tells it: 0 with the reason and its kind, or -1.  A limit of the
// layer's own is noted by its kind, without a reason (the layer has no texts).
void NoteHostFailure(const char* reason);
void NoteHostFailure(HostFailureKind kind);
void ClearHostFailure();
int NotedHostFailure(std::string& reason, HostFailureKind& kind);

// What a call of the host that failed means.
enum class FailureKind {
    kGone,    // the entry has gone or is something else now: left out
    kRefused, // not ours to read: left out of a walk, an error for an archive to open
    kHost,    // the host failed (a disk, a network share, memory): the run cannot go on
};
// The kind of the error `error` of a call made in (or on) the directory `dirFd`, the one
// rule of every call of the layer.  ENOENT, ENOTDIR, ELOOP (a link where a directory or
// a file was, or a loop), ENXIO, ENODEV and EISDIR are an entry gone; EACCES and EPERM
// refuse it; EINVAL and ESRCH are a process that has just ended on /proc, and the host's
// failure anywhere else; every other error is the host's.
FailureKind SortFailure(int error, int dirFd);
// Notes the error `error` of a call in `dirFd` as a host failure when it is one, keeping
// errno: true then, false for an entry gone or refused.
bool NoteIfHostFailure(int error, int dirFd);

} // namespace tavorn
