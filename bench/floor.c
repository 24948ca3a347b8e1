/* The floor of a directory walk: what the kernel alone needs to visit every directory.
 *
 *   floor DIR         walks DIR, writes nothing, exit 0 (1 when a directory cannot be
 *                     opened for lack of descriptors or memory)
 *   floor -c DIR      the same, then "DIRS directories, ENTRIES entries" on stderr
 *   floor -j N DIR    the same with N threads taking directories from one shared queue
 *                     (-j 1 is the one-thread walk below; -c may be given as well)
 *
 * One thread, depth first, only open(O_DIRECTORY) / getdents64 / close, each directory
 * opened relative to its parent's descriptor (so paths never grow past PATH_MAX). "." and
 * ".." are skipped; an entry is entered when its d_type is DT_DIR (symbolic links are
 * DT_LNK and never followed). Where the listing gives no type (DT_UNKNOWN: sshfs and some
 * other file systems) an fstatat that does not follow links decides, as in any walker. A
 * directory's listing is read whole before its subdirectories are entered, so one read
 * buffer serves the whole walk; the names of the subdirectories still to enter are kept
 * on one stack of names. The parent's descriptor
 * is closed before its last subdirectory is entered (it has nothing left to do), so a
 * chain of any depth holds two descriptors.
 *
 * With N threads the same calls are made, each directory opened relative to its parent's
 * descriptor, which stays open until the last of its subdirectories has been opened. The
 * queue is a stack (the newest directory first), so the walk stays close to depth first
 * and the open descriptors few; a thread reads a directory whole, then pushes all its
 * subdirectories at once. The point is the number of reads in flight, not the cores.
 *
 * Built by bench/shapes.sh: cc -O2 -pthread -o floor floor.c
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The layout getdents64 writes, one record per entry. */
struct LinuxDirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

static char readBuffer[64 * 1024];     /* one getdents64 result at a time */
static char *nameStack;                /* subdirectory names still to enter, NUL-ended */
static size_t nameStackLength;         /* bytes in use */
static size_t nameStackSize;           /* bytes allocated */
static unsigned long long dirCount;    /* directories read */
static unsigned long long entryCount;  /* entries seen, dot entries left out */
static int failed;                     /* a directory could not be opened for want of resources */

/* True for "." and "..", which every walk leaves out. */
static int IsDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/* 1 when the entry named name of the directory open on fd is a directory. */
static int IsDirectory(int fd, const char *name, unsigned char type)
{
    struct stat status;
    if (type != DT_UNKNOWN)
        return type == DT_DIR;
    /* What every walker must do where the listing gives no types. */
    return fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

/* Pushes one name (with its NUL) onto the name stack. */
static void PushName(const char *name)
{
    size_t length = strlen(name) + 1;
    if (nameStackLength + length > nameStackSize) {
        /* Grows by doubling, so pushes cost amortised O(1). */
        size_t size = nameStackSize ? nameStackSize * 2 : 4096;
        while (size < nameStackLength + length)
            size *= 2;
        nameStack = realloc(nameStack, size);
        if (!nameStack) {
            fputs("floor: out of memory\n", stderr);
            exit(1);
        }
        nameStackSize = size;
    }
    memcpy(nameStack + nameStackLength, name, length);
    nameStackLength += length;
}

/* Opens a subdirectory of fd; -1 (after noting a shortage of resources) when it cannot. */
static int OpenChild(int fd, const char *name)
{
    int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
        fprintf(stderr, "floor: %s: %s\n", name, strerror(errno));
        failed = 1;
    }
    return child;
}

/* Reads the directory open on fd and everything below it, and closes fd. */
static void Walk(int fd)
{
    for (;;) {
        size_t base = nameStackLength;
        dirCount++;
        for (;;) {
            long n = syscall(SYS_getdents64, fd, readBuffer, sizeof readBuffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                struct LinuxDirent64 *d = (struct LinuxDirent64 *)(readBuffer + at);
                at += d->d_reclen;
                const char *name = d->d_name;
                if (IsDotEntry(name))
                    continue;
                entryCount++;
                if (IsDirectory(fd, name, d->d_type))
                    PushName(name);
            }
        }
        size_t end = nameStackLength;
        if (base == end) {
            close(fd);
            return;
        }
        /* Every subdirectory but the last is entered with fd kept open; offsets, not
         * pointers, because the stack may move while a subdirectory is walked. */
        size_t at = base;
        for (;;) {
            size_t next = at + strlen(nameStack + at) + 1;
            if (next == end)
                break;
            int child = OpenChild(fd, nameStack + at);
            if (child >= 0)
                Walk(child);
            at = next;
        }
        /* The last one replaces this level: a loop, not a call, so depth costs no stack. */
        int child = OpenChild(fd, nameStack + at);
        close(fd);
        nameStackLength = base;
        if (child < 0)
            return;
        fd = child;
    }
}

/* A directory whose descriptor its subdirectories are opened relative to. */
struct Parent {
    int fd;                 /* open directory, or AT_FDCWD for the starting path */
    atomic_long pending;    /* subdirectories not yet opened; the last one closes fd */
};

/* One directory still to read: a name in its parent. */
struct Task {
    struct Task *next;      /* the one below it on the queue */
    struct Parent *parent;  /* where name is opened */
    char name[];            /* NUL-ended */
};

static pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queueWake = PTHREAD_COND_INITIALIZER;
static struct Task *queueTop;          /* the next directory to read (a stack) */
static long outstanding;               /* tasks queued or being read; 0 ends the walk */
static atomic_ullong sharedDirs;       /* directories read, all threads */
static atomic_ullong sharedEntries;    /* entries seen, all threads */
static atomic_int sharedFailed;        /* a directory could not be opened for want of resources */

/* Allocates or ends the program, as PushName does. */
static void *Allocate(size_t size)
{
    void *p = malloc(size);
    if (!p) {
        fputs("floor: out of memory\n", stderr);
        exit(1);
    }
    return p;
}

/* Counts one open of a parent's subdirectory as done; the last one closes the parent. */
static void ReleaseParent(struct Parent *parent)
{
    if (atomic_fetch_sub(&parent->pending, 1) == 1) {
        if (parent->fd >= 0)
            close(parent->fd);
        free(parent);
    }
}

/* Reads one directory and queues its subdirectories; ends the task. */
static void ReadTask(struct Task *task, char *buffer, size_t bufferSize,
                     unsigned long long *dirs, unsigned long long *entries)
{
    int fd = openat(task->parent->fd, task->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
        fprintf(stderr, "floor: %s: %s\n", task->name, strerror(errno));
        atomic_store(&sharedFailed, 1);
    }
    ReleaseParent(task->parent);
    free(task);
    if (fd < 0)
        return;
    (*dirs)++;
    /* The subdirectories are gathered on a private list and pushed in one go. */
    struct Task *first = NULL, *last = NULL;
    long count = 0;
    struct Parent *self = NULL;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, bufferSize);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct LinuxDirent64 *d = (struct LinuxDirent64 *)(buffer + at);
            at += d->d_reclen;
            const char *name = d->d_name;
            if (IsDotEntry(name))
                continue;
            (*entries)++;
            if (!IsDirectory(fd, name, d->d_type))
                continue;
            if (!self)
                self = Allocate(sizeof *self);
            size_t length = strlen(name) + 1;
            struct Task *child = Allocate(sizeof *child + length);
            child->parent = self;
            memcpy(child->name, name, length);
            child->next = NULL;
            if (last)
                last->next = child;
            else
                first = child;
            last = child;
            count++;
        }
    }
    if (!count) {
        close(fd);
        return;
    }
    self->fd = fd;
    atomic_init(&self->pending, count);
    pthread_mutex_lock(&queueLock);
    last->next = queueTop;
    queueTop = first;
    outstanding += count;
    if (count > 1)
        pthread_cond_broadcast(&queueWake);
    else
        pthread_cond_signal(&queueWake);
    pthread_mutex_unlock(&queueLock);
}

/* One reader thread: takes directories from the queue until none is queued or being read. */
static void *Reader(void *unused)
{
    (void)unused;
    size_t bufferSize = 64 * 1024;
    char *buffer = Allocate(bufferSize);
    unsigned long long dirs = 0, entries = 0;
    pthread_mutex_lock(&queueLock);
    for (;;) {
        while (!queueTop && outstanding > 0)
            pthread_cond_wait(&queueWake, &queueLock);
        if (!queueTop)
            break;
        struct Task *task = queueTop;
        queueTop = task->next;
        pthread_mutex_unlock(&queueLock);
        ReadTask(task, buffer, bufferSize, &dirs, &entries);
        pthread_mutex_lock(&queueLock);
        /* The task's own subdirectories were counted in before it is counted out. */
        if (--outstanding == 0)
            pthread_cond_broadcast(&queueWake);
    }
    pthread_mutex_unlock(&queueLock);
    free(buffer);
    atomic_fetch_add(&sharedDirs, dirs);
    atomic_fetch_add(&sharedEntries, entries);
    return NULL;
}

/* Walks path with threads readers; 0, or 1 as the one-thread walk fails. */
static int WalkThreaded(const char *path, int threads, int count)
{
    /* Every directory with subdirectories still to open holds a descriptor. */
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    /* The starting path must be a directory that opens, as for the one-thread walk. */
    int probe = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        fprintf(stderr, "floor: %s: %s\n", path, strerror(errno));
        return 1;
    }
    close(probe);
    struct Parent *start = Allocate(sizeof *start);
    start->fd = AT_FDCWD;
    atomic_init(&start->pending, 1);
    size_t length = strlen(path) + 1;
    struct Task *root = Allocate(sizeof *root + length);
    root->next = NULL;
    root->parent = start;
    memcpy(root->name, path, length);
    queueTop = root;
    outstanding = 1;
    pthread_t *ids = Allocate(sizeof *ids * (size_t)threads);
    int started = 0;
    for (; started < threads; started++) {
        if (pthread_create(&ids[started], NULL, Reader, NULL) != 0)
            break;
    }
    if (started == 0) {
        fputs("floor: cannot start a thread\n", stderr);
        return 1;
    }
    for (int i = 0; i < started; i++)
        pthread_join(ids[i], NULL);
    free(ids);
    if (count)
        fprintf(stderr, "%llu directories, %llu entries\n",
                (unsigned long long)atomic_load(&sharedDirs),
                (unsigned long long)atomic_load(&sharedEntries));
    return atomic_load(&sharedFailed);
}

int main(int argc, char **argv)
{
    int count = 0;
    int threads = 1;
    int arg = 1;
    for (; arg < argc; arg++) {
        if (strcmp(argv[arg], "-c") == 0) {
            count = 1;
        } else if (strcmp(argv[arg], "-j") == 0 && arg + 1 < argc) {
            char *end;
            long n = strtol(argv[++arg], &end, 10);
            if (*end || n < 1 || n > 4096) {
                fputs("floor: -j takes a number of threads from 1 to 4096\n", stderr);
                return 2;
            }
            threads = (int)n;
        } else {
            break;
        }
    }
    if (arg + 1 != argc) {
        fputs("usage: floor [-c] [-j N] DIR\n", stderr);
        return 2;
    }
    if (threads > 1)
        return WalkThreaded(argv[arg], threads, count);
    int fd = open(argv[arg], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "floor: %s: %s\n", argv[arg], strerror(errno));
        return 1;
    }
    Walk(fd);
    if (count)
        fprintf(stderr, "%llu directories, %llu entries\n", dirCount, entryCount);
    return failed;
}
