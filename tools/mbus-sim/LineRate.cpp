// The baud rate the master programmed on its side of the pseudo-terminal.
// Kept apart: the kernel's termios2 header cannot share a unit with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace mbussim {

int ReadLineRate(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    if (t.c_ospeed != 0) return static_cast<int>(t.c_ospeed);
    switch (t.c_cflag & CBAUD) {
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    default:
        return 0;
    }
}

} // namespace mbussim
