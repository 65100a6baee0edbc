// A transparent TCP-to-serial gateway in front of the simulated bus, as an
// M-Bus level converter with an Ethernet port: one master at a time connects
// to the listening port, its bytes go onto the bus, the bus's bytes go back to
// it. The gateway's serial side is the simulator's own pseudo-terminal, driven
// from here at the gateway's baud rate, so everything behind it (modem,
// repeater, meters) is the same as for a master on the terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace mbussim {

struct TcpOptions {
    std::string listen; // "HOST:PORT" as given; empty: no gateway
    int baud = 2400;    // the gateway's serial side
    // After this many bytes towards the master the gateway drops the
    // connection, once (a gateway that fails in the middle of an answer);
    // 0: never.
    long closeAfter = 0;
    bool fast = false; // the bus has no line timing: delay requests by their line time here
    int lang = 0;
};

// "HOST:PORT" ("[::1]:PORT" for IPv6, PORT 0 for any free port); false for
// anything else.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);
// Usage lines of the gateway options (lang 0 English, 1 German).
const char* TcpUsage(int lang);

class TcpServer {
  public:
    explicit TcpServer(TcpOptions options);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Binds and listens; on failure the reason in the chosen language.
    bool Listen(std::string& error);
    // "tcp:HOST:PORT" with the port actually bound, as a master names it.
    const std::string& Address() const { return address_; }
    // Starts relaying between the master's connection and the terminal
    // device `line` (the master's side of the simulator's pseudo-terminal,
    // set to the gateway's rate here).
    void Start(int line);
    void Stop();

  private:
    void Run();

    TcpOptions options_;
    int listenFd_ = -1;
    int line_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace mbussim
