/* The floor of a directory walk: what the kernel alone needs to visit every directory.
 *
 *   floor DIR        walks DIR, writes nothing, exit 0 (1 when a directory cannot be
 *                    opened for lack of descriptors or memory)
 *   floor -c DIR     the same, then "DIRS directories, ENTRIES entries" on stderr
 *
 * One thread, depth first, only open(O_DIRECTORY) / getdents64 / close, each directory
 * opened relative to its parent's descriptor (so paths never grow past PATH_MAX). "." and
 * ".." are skipped; an entry is entered when its d_type is DT_DIR (symbolic links are
 * DT_LNK and never followed). A directory's listing is read whole before its
 * subdirectories are entered, so one read buffer serves the whole walk; the names of the
 * subdirectories still to enter are kept on one stack of names. The parent's descriptor
 * is closed before its last subdirectory is entered (it has nothing left to do), so a
 * chain of any depth holds two descriptors.
 *
 * Built by bench/shapes.sh: cc -O2 -o floor floor.c
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                entryCount++;
                if (d->d_type == DT_DIR)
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

int main(int argc, char **argv)
{
    int count = 0;
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "-c") == 0) {
        count = 1;
        arg++;
    }
    if (arg + 1 != argc) {
        fputs("usage: floor [-c] DIR\n", stderr);
        return 2;
    }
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
