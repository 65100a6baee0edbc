// Kernel terminal interface only: <asm/termbits.h> clashes with <termios.h>.
#include "LineSettingsProbe.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

ProbedLine ProbeLine(const std::string& device) {
    ProbedLine p;
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return p;
    struct termios2 t {};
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
