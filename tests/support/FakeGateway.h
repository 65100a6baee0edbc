// A TCP gateway of the test's own on loopback, for what the virtual bus
// never sends: it answers every request with the same bytes, once the
// request has been clocked out at 2400 Bd and a meter's turnaround has
// passed, and counts the requests it got.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qptest {

class FakeGateway {
  public:
    explicit FakeGateway(std::vector<uint8_t> reply) : reply_(std::move(reply)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        address_ = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeGateway() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    const std::string& Address() const { return address_; }
    int Requests() const { return requests_; }

  private:
    void Serve() {
        int client = -1;
        while (!stop_) {
            pollfd p{client >= 0 ? client : listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (client < 0) {
                client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char buf[512];
            const ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            ++requests_;
            usleep(static_cast<useconds_t>((n + 1) * 11 * 1000000 / 2400));
            (void)!write(client, reply_.data(), reply_.size());
        }
        if (client >= 0) close(client);
    }

    std::vector<uint8_t> reply_;
    int listen_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace qptest
