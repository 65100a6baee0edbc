// The serial port on a POSIX terminal device. termios2/BOTHER is needed so
// that every rate of the baud table (256000 included) can be programmed; the
// kernel's <asm/termbits.h> clashes with the C library's <termios.h>, so this
// translation unit uses the kernel interface alone.
#include "serial/SerialPort.h"

#include <algorithm>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace pelka {
namespace {

class PosixSerialPort final : public SerialPort {
  public:
    ~PosixSerialPort() override {
        if (fd_ >= 0) {
            if (manualRtsToggle_) SetRTS(false);
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
    }

    int Open(const char* device) override {
        int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno != 0 ? errno : EIO;
        // Another program on the same line would garble both conversations.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            // flock's "would block" means another program holds the device.
            return err == 0 || err == EWOULDBLOCK ? EBUSY : err;
        }
        // The lock keeps out only programs that lock as well; a terminal
        // program that just opens the device would read the meters' answers
        // from under the master. The kernel lets no one else open it now (a
        // privileged process excepted). A device that is no terminal refuses
        // the request, which costs nothing else.
        ::ioctl(fd, TIOCEXCL);
        fd_ = fd;
        TakeErrors(); // baseline of the driver's error counters
        return 0;
    }

    bool ReadSettings() override { return ::ioctl(fd_, TCGETS2, &tio_) == 0; }

    bool Apply(const SerialLineConfig& c) override {
        struct termios2 t = tio_;
        // Raw transfer: no line editing, no character translation, no
        // software flow control, parity checked.
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                       IXANY | IGNPAR | IUCLC | IMAXBEL);
        t.c_iflag |= INPCK;
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CBAUD | CIBAUD);
        t.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = static_cast<speed_t>(c.baud);
        t.c_ospeed = static_cast<speed_t>(c.baud);
        switch (c.dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
        }
        // The UART gives one and a half stop bits for CSTOPB with 5 data bits.
        if (c.stopBits == 2 || c.stopBits == -1) t.c_cflag |= CSTOPB;
        if (c.parity == 1) t.c_cflag |= PARENB;
        if (c.parity == 2) t.c_cflag |= PARENB | PARODD;
        if (c.rtsMode == 2) t.c_cflag |= CRTSCTS;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::ioctl(fd_, TCSETS2, &t) != 0) return false;
        tio_ = t;

        // Modem-control lines; a pseudo-terminal has none, so failures here
        // are not failures of the set-up.
        manualRtsToggle_ = false;
        struct serial_rs485 rs485 {};
        bool rs485Known = ::ioctl(fd_, TIOCGRS485, &rs485) == 0;
        if (c.rtsMode == 3) {
            rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
            rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
            if (!rs485Known || ::ioctl(fd_, TIOCSRS485, &rs485) != 0) {
                manualRtsToggle_ = true;
                SetRTS(false);
            }
        } else {
            if (rs485Known && (rs485.flags & SER_RS485_ENABLED)) {
                rs485.flags &= ~SER_RS485_ENABLED;
                ::ioctl(fd_, TIOCSRS485, &rs485);
            }
            SetRTS(c.rtsMode != 0);
        }
        SetDTR(c.dtrMode != 0);
        return true;
    }

    void SetWriteTimeout(int msPerByte) override { msPerByte_ = msPerByte > 0 ? msPerByte : 1; }

    int Write(const uint8_t* data, int count, const std::atomic<int32_t>* abort) override {
        if (fd_ < 0 || count <= 0) return 0;
        const int64_t budgetMs = static_cast<int64_t>(msPerByte_) * count;
        const int64_t deadline = CounterNow() + budgetMs * (kCounterFrequency / 1000);
        int done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, data + done, static_cast<size_t>(count - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Lose(errno);
                break;
            }
            if (abort != nullptr && abort->load(std::memory_order_relaxed) != 0) break;
            int64_t left = deadline - CounterNow();
            if (left <= 0) break;
            int waitMs = static_cast<int>(std::min<int64_t>(left / 1000000 + 1, 10));
            struct pollfd p {
                fd_, POLLOUT, 0
            };
            ::poll(&p, 1, waitMs);
        }
        return done;
    }

    int Read(uint8_t* data, int size) override {
        if (fd_ < 0) return 0;
        int total = 0;
        while (total < size) {
            ssize_t n = ::read(fd_, data + total, static_cast<size_t>(size - total));
            if (n > 0) {
                total += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                Lose(errno);
                return total > 0 ? total : -1;
            }
            break;
        }
        return total;
    }

    void WaitInput(int64_t deadline) override { WaitReadable(fd_, deadline); }

    uint32_t TakeErrors() override {
        struct serial_icounter_struct now {};
        if (fd_ < 0 || ::ioctl(fd_, TIOCGICOUNT, &now) != 0) return 0; // no counters, no errors
        uint32_t report = 0;
        if (haveCounters_) {
            if (now.parity != last_.parity) report |= ErrParity;
            if (now.frame != last_.frame) report |= ErrFrame;
            if (now.overrun != last_.overrun) report |= ErrOverrun;
            if (now.buf_overrun != last_.buf_overrun) report |= ErrBufferOverrun;
            if (now.brk != last_.brk) report |= ErrBreak;
        }
        last_ = now;
        haveCounters_ = true;
        return report;
    }

    int InputQueue() override {
        int n = 0;
        if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
        return n;
    }

    int OutputQueue() override {
        int n = 0;
        if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0) return 0;
        return n;
    }

    void PurgeInput() override {
        if (fd_ >= 0) ::ioctl(fd_, TCFLSH, TCIFLUSH);
    }

    void SetRTS(bool on) override { ModemBit(TIOCM_RTS, on); }
    void SetDTR(bool on) override { ModemBit(TIOCM_DTR, on); }

    void SetBreak(bool on) override {
        if (fd_ >= 0) ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }

    uint32_t ModemLines() override {
        int bits = 0;
        if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
        uint32_t lines = 0;
        if (bits & TIOCM_CTS) lines |= LineCTS;
        if (bits & TIOCM_DSR) lines |= LineDSR;
        if (bits & TIOCM_RNG) lines |= LineRI;
        if (bits & TIOCM_CAR) lines |= LineDCD;
        return lines;
    }

    int Failure() override {
        if (const int lost = lost_.load(std::memory_order_relaxed); lost != 0 || fd_ < 0)
            return lost;
        // A hung-up terminal (device unplugged, other end of a pseudo-terminal
        // closed) reads as empty rather than failing, so ask for the hang-up.
        struct pollfd p {
            fd_, 0, 0
        };
        if (::poll(&p, 1, 0) == 1) {
            if (p.revents & POLLNVAL)
                Lose(EBADF);
            else if (p.revents & (POLLHUP | POLLERR))
                Lose(EIO);
        }
        return lost_.load(std::memory_order_relaxed);
    }

    void BeginTransmit() override {
        if (manualRtsToggle_) SetRTS(true);
    }
    void EndTransmit() override {
        if (manualRtsToggle_) SetRTS(false);
    }

  private:
    void Lose(int err) {
        int none = 0;
        lost_.compare_exchange_strong(none, err != 0 ? err : EIO, std::memory_order_relaxed);
    }
    void ModemBit(int bit, bool on) {
        if (fd_ >= 0) ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }

    int fd_ = -1;
    struct termios2 tio_ {};
    int msPerByte_ = 1;
    bool manualRtsToggle_ = false;
    bool haveCounters_ = false;
    struct serial_icounter_struct last_ {};
    std::atomic<int> lost_{0}; // first failure; the workers and the caller both look
};

} // namespace

std::unique_ptr<SerialPort> CreatePosixSerialPort() {
    return std::make_unique<PosixSerialPort>();
}

} // namespace pelka
