/* A library that leaves a mark when a process loads it: it creates the file named by
   TALVERIN_PRELOAD_MARK. The helper tests preload it to see whether the loader did. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMark(void) {
    const char* path = getenv("TALVERIN_PRELOAD_MARK");
    if (!path) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
}
