// A C++ host may leave main() (std::exit, which runs the destructors of statics) while its
// threads are still inside the core: in a link's exchange with an instrument that stopped
// answering, or in a transfer's loop asking the stop check and logging. The process ends
// cleanly, whichever moment the exit meets them at.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/log/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace orv {
namespace {

// What a thread the exit leaves running holds (a link on its stack, its thread-local state) is
// no leak: the leak check at exit, racing such threads, would otherwise report it and fail the
// child now and then.
void heldTillTheEnd() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
}

constexpr int kRuns = 60;

// A host's own check, as an application installs one: it never asks to stop.
class QuietCheck : public StopCheck {
public:
    void check() override {}
};

// A loopback port whose connections complete in the listen queue and are never answered.
int silentPort() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::_Exit(3);
    }
    return ntohs(address.sin_port);
}

void pollSilentInstrument(int port) {
    heldTillTheEnd();
    TcpConnection link("127.0.0.1", port);
    link.initConnection();
    for (;;) link.sendCmd(Value("*IDN?\r\n"), RspType::RSP_STRING, 0.01);
}

void transferLoop() {
    heldTillTheEnd();
    const log::Logger logger("Transfer");
    for (;;) {
        stopPoint();
        checkStop();
        logger.warning("block sent at {}", clock().monotonic());
    }
}

// The child's whole life: threads inside the core, then an exit `lifeMs` in.
[[noreturn]] void exitWithThreadsInside(int lifeMs) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);  // the default sink's records
    setStopCheck(std::make_shared<QuietCheck>());
    const int port = silentPort();
    for (int i = 0; i < 12; ++i) std::thread(pollSilentInstrument, port).detach();
    for (int i = 0; i < 4; ++i) std::thread(transferLoop).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs));
    std::exit(0);
}

TEST(ProcessExit, EndsCleanlyWithThreadsInsideTheCoresWaits) {
    for (int run = 0; run < kRuns; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) exitWithThreadsInside(10 + run * 37 % 150);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": status " << status;
    }
}

}  // namespace
}  // namespace orv
