// Kernel terminal interface only: <asm/termbits.h> clashes with <termios.h>.
#include "LineSettingsProbe.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace {
// The line object holds the device for exclusive use, which keeps out any
// second open but the superuser's; reuse its descriptor instead.
int DuplicateOpenDescriptor(const std::string& device) {
    // Every descriptor of this process is checked by comparing its symlink target with the device
    // path, so the match is exact: a path that reaches the same device through another link is not
    // found.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* entry = ::readdir(dir)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX] = {};
        // The target is not terminated, so n is used as its length.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && device == std::string(target, static_cast<size_t>(n))) {
            // Closing this duplicate in ProbeLine leaves the line object's own descriptor open.
            // The "." and ".." entries fail readlink, so stoi only sees descriptor numbers.
            found = ::fcntl(std::stoi(entry->d_name), F_DUPFD_CLOEXEC, 0);
            break;
        }
    }
    ::closedir(dir);
    return found;
}
} // namespace

ProbedLine ProbeLine(const std::string& device) {
    ProbedLine p;
    int fd = DuplicateOpenDescriptor(device);
    if (fd < 0) fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // If the device cannot be opened, ok stays false and every field keeps its default.
    if (fd < 0) return p;
    struct termios2 t {};
    // termios2 holds the rate as a plain number in c_ospeed, so rates such as 256000 read back
    // exactly.
    if (::ioctl(fd, TCGETS2, &t) == 0) {
        p.ok = true;
        p.outputRate = t.c_ospeed;
        p.twoStopBits = (t.c_cflag & CSTOPB) != 0;
        p.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
        p.raw = (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0 &&
                (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) == 0;
        p.parityCheck = (t.c_iflag & INPCK) != 0;
        p.softwareFlow = (t.c_iflag & (IXON | IXOFF)) != 0;
    }
    ::close(fd);
    return p;
}
