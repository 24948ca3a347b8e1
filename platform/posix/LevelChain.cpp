// The open directories of the current path, held within a descriptor budget.
//
// The budget comes from the process's own limit (RLIMIT_NOFILE), less what the rest of
// the program may hold at once: the three standard streams, an archive, a directory
// being opened and one being reopened.  Beyond it the shallowest levels are closed, the
// base too; the walk only ever works in the deepest level, so a closed level is needed
// again only when the walk climbs back into it, and it is then reopened as ".." of the
// level being left (one openat and one fstat), checked by device and inode, or by host
// names from the nearest open level above it, the base from the working directory.
// When the process runs out of descriptors all the same (some were inherited), levels
// are closed and the open is tried again; when none is left to close, the failure is
// the host's and is noted as such: "too many open files" never passes for an unreadable
// directory.
#include "platform/posix/LevelChain.h"

#include "platform/posix/DescriptorBudget.h"
#include "platform/posix/HostFailureNote.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tavorn {

namespace {

bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

} // namespace

LevelChain::LevelChain() : budget_(LevelBudget()) {}

LevelChain::~LevelChain() {
    Clear();
    for (HostLevel* level : spare_)
        delete level;
}

HostLevel& LevelChain::Push(int fd, const struct stat& st, std::string_view hostName, bool viaLink,
                            bool pathOnly) {
    HostLevel* level;
    if (!spare_.empty()) {
        level = spare_.back();
        spare_.pop_back();
    } else {
        level = new HostLevel;
    }
    level->fd = fd;
    level->dev = st.st_dev;
    level->ino = st.st_ino;
    level->mode = st.st_mode;
    level->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    level->hostName.assign(hostName.data(), hostName.size());
    level->viaLink = viaLink;
    level->pathOnly = pathOnly;
    level->listed = false;
    level->specLength = 0;
    level->index = 0;
    level->id = ++serials_;
    level->ahead = 0;
    level->pins = 0;
    level->readAhead = false;
    level->place = AheadPlace();
    level->listing.Clear();
    levels_.push_back(level);
    if (fd >= 0)
        ++openCount_;
    if (openCount_ > budget_)
        Trim(budget_);
    return *level;
}

void LevelChain::MarkListed() {
    HostLevel& top = Top();
    top.listed = true;
    listedIds_.insert({top.dev, top.ino});
}

bool LevelChain::OnPath(dev_t dev, ino_t ino) const {
    return listedIds_.find({dev, ino}) != listedIds_.end();
}

void LevelChain::Pop() {
    HostLevel* leaving = levels_.back();
    LetGo(leaving, true);
    levels_.pop_back();
    // Climbing back into a closed level whose search is over needs no descriptor.
    const bool aboveDone = !levels_.empty() && levels_.back()->listed &&
                           levels_.back()->index + 1 >= levels_.back()->listing.entries.size();
    if (!levels_.empty() && levels_.back()->fd < 0 && !aboveDone) {
        // Climbing back into a closed level: it is ".." of the one being left, unless
        // that one was reached through a link.
        HostLevel* above = levels_.back();
        if (leaving->fd >= 0 && !leaving->viaLink) {
            int fd = OpenDirectory(leaving->fd, "..", false, above->pathOnly);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == above->dev &&
                st.st_ino == above->ino) {
                above->fd = fd;
                ++openCount_;
                if (levels_.size() - 1 < shallowestOpen_)
                    shallowestOpen_ = levels_.size() - 1;
            } else if (fd >= 0) {
                close(fd);
            }
        }
        if (above->fd < 0)
            ReopenFromAbove(levels_.size() - 1);
    }
    if (leaving->listed) {
        auto it = listedIds_.find({leaving->dev, leaving->ino});
        if (it != listedIds_.end())
            listedIds_.erase(it);
    }
    if (leaving->fd >= 0) {
        close(leaving->fd);
        --openCount_;
    }
    leaving->fd = -1;
    if (shallowestOpen_ > levels_.size())
        shallowestOpen_ = levels_.size();
    spare_.push_back(leaving);
    if (openCount_ > budget_)
        Trim(budget_);
}

void LevelChain::Close(std::size_t i) {
    HostLevel* level = levels_[i];
    if (level->fd < 0)
        return;
    LetGo(level, false);
    close(level->fd);
    level->fd = -1;
    --openCount_;
}

void LevelChain::Clear() {
    while (!levels_.empty()) {
        HostLevel* level = levels_.back();
        LetGo(level, true);
        levels_.pop_back();
        if (level->fd >= 0)
            close(level->fd);
        level->fd = -1;
        spare_.push_back(level);
    }
    listedIds_.clear();
    openCount_ = 0;
    shallowestOpen_ = 0;
}

int LevelChain::Fd(std::size_t i) {
    if (i >= levels_.size())
        return -1;
    if (levels_[i]->fd >= 0)
        return levels_[i]->fd;
    return ReopenFromAbove(i);
}

int LevelChain::ReopenFromAbove(std::size_t i) {
    std::size_t j = i;
    while (j > 0 && levels_[j]->fd < 0)
        --j;
    // Nothing open above: the base again, by its spelling from the working directory.
    if (levels_[j]->fd < 0 && Reopen(0, AT_FDCWD) != 0)
        return -1;
    for (std::size_t k = j + 1; k <= i; ++k)
        if (Reopen(k, levels_[k - 1]->fd) != 0)
            return -1;
    return levels_[i]->fd;
}

int LevelChain::Reopen(std::size_t k, int atFd) {
    HostLevel* level = levels_[k];
    int fd =
        OpenDirectory(atFd, level->hostName.c_str(), level->viaLink || k == 0, level->pathOnly);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        NoteIfHostFailure(errno, fd);
        close(fd);
        fd = -1;
    }
    if (fd >= 0 && (st.st_dev != level->dev || st.st_ino != level->ino)) {
        close(fd); // renamed or replaced meanwhile: not the directory that was listed
        fd = -1;
    }
    if (fd < 0)
        return -1;
    level->fd = fd;
    ++openCount_;
    if (k < shallowestOpen_)
        shallowestOpen_ = k;
    if (openCount_ > budget_)
        Trim(budget_);
    return 0;
}

void LevelChain::Trim(std::size_t keep) {
    // The deepest level is in use and stays; every other one can be reopened.
    std::size_t last = levels_.size() - 1;
    std::size_t i = shallowestOpen_;
    for (; openCount_ > keep && i < last; ++i) {
        HostLevel* level = levels_[i];
        if (level->fd >= 0) {
            LetGo(level, false);
            close(level->fd);
            level->fd = -1;
            --openCount_;
        }
    }
    shallowestOpen_ = i;
}

void LevelChain::LetGo(HostLevel* level, bool leaving) {
    if (readAhead_)
        CheckPins(*level);
    // Nothing of it in the pool: nothing to let go of, and no lock to take.
    if (!readAhead_ || level->pins == 0)
        return;
    if (leaving) {
        readAhead_->ForgetLevel(level->id);
        SetPins(*level, 0);
    } else {
        SetPins(*level, readAhead_->ReleaseLevel(level->id));
    }
}

void LevelChain::UseReadAhead(ReadAhead* pool, std::size_t descriptors) {
    readAhead_ = pool;
    budget_ = budget_ > descriptors + kFewestLevels ? budget_ - descriptors : kFewestLevels;
}

void LevelChain::RequestAhead() {
    if (!readAhead_ || !readAhead_->Wanted() || levels_.empty() || readAhead_->Prepare() != 0)
        return;
    readAhead_->SetFocus(levels_.back()->place);
    // The pool's lock is taken at the first request: not at all when there is none.
    std::optional<ReadAhead::Asking> asking;
    for (std::size_t i = levels_.size(); i-- > 0;) {
        HostLevel& level = *levels_[i];
        // A closed level's subdirectories wait until the walk is back in it.
        if (!level.listed || level.fd < 0)
            continue;
        const FallibleArray<ListedEntry>& entries = level.listing.entries;
        std::size_t k = level.ahead > level.index + 1 ? level.ahead : level.index + 1;
        for (; k < entries.size(); ++k) {
            if (!(entries[k].place & ListedEntry::kDirectoryBit))
                continue;
            if (!asking)
                asking.emplace(*readAhead_);
            bool added = false;
            if (!asking->Request(level.id, i + 1, level.fd, level.dev,
                                 level.listing.HostNameText(entries[k]),
                                 level.place.Entry(k, entries.size()), added)) {
                level.ahead = k; // full: the rest is asked for later
                return;
            }
            if (added)
                SetPins(level, level.pins + 1);
        }
        level.ahead = k;
    }
}

void LevelChain::DropReadAhead() {
    if (!readAhead_)
        return;
    readAhead_->Drop();
    for (HostLevel* level : levels_) {
        level->ahead = 0;
        SetPins(*level, 0);
    }
}

void LevelChain::SetPins(HostLevel& level, std::size_t pins) {
    level.pins = pins;
}

void LevelChain::CheckPins(const HostLevel& level) {
#ifndef NDEBUG
    if (readAhead_ && readAhead_->HeldBelow(level.id) > level.pins)
        std::abort(); // a level let go of without the lock would leave readers behind
#else
    (void)level;
#endif
}

int LevelChain::GiveBackReadAhead() {
    if (!readAhead_ || readAhead_->GiveBack() != 0)
        return -1;
    for (HostLevel* level : levels_)
        SetPins(*level, 0);
    return 0;
}

int LevelChain::OpenDirectory(int atFd, const char* name, bool follow, bool pathOnly) {
    const int flags = DirectoryOpenFlags(follow, pathOnly);
    if (flags < 0) {
        errno = EACCES;
        return -1;
    }
    return OpenWithin(atFd, name, flags);
}

int LevelChain::OpenFile(int atFd, const char* name) {
    // O_NONBLOCK: a FIFO that slipped in after the directory was read must not hang the
    // open; the caller's type test refuses it.
    return OpenWithin(atFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

int LevelChain::OpenWithin(int atFd, const char* name, int flags) {
    for (;;) {
        int fd = openat(atFd, name, flags);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        // Gone or refused is the entry's own; anything else the host's, noted.
        if (!OutOfDescriptors(errno)) {
            NoteIfHostFailure(errno, atFd);
            return -1;
        }
        // What was read ahead holds descriptors: given back first.
        int error = errno;
        if (readAhead_ && readAhead_->Held() > 0) {
            DropReadAhead();
            continue;
        }
        // Descriptors held elsewhere: the real room is smaller than the budget.
        std::size_t before = openCount_;
        if (openCount_ > kFewestLevels)
            Trim(openCount_ - 1);
        if (openCount_ == before) {
            NoteHostFailure(std::strerror(error));
            errno = error;
            return -1;
        }
        budget_ = openCount_;
    }
}

} // namespace tavorn
