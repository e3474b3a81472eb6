#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "console_input.h"
#include "error_text.h"

namespace codelook {

namespace {

class DescriptorInput final : public ByteInput {
public:
    DescriptorInput(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~DescriptorInput() override {
        if (owned_) ::close(fd_);
    }
    DescriptorInput(const DescriptorInput&) = delete;
    DescriptorInput& operator=(const DescriptorInput&) = delete;

    long long Read(char* buffer, std::size_t size, std::string* err) override {
        if (size > SSIZE_MAX) size = SSIZE_MAX;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, size);
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor shared with a program that made it non-blocking: wait
                // for data as a blocking read would.
                pollfd one{fd_, POLLIN, 0};
                if (::poll(&one, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return Fail(-1LL, err, std::strerror(errno));
        }
    }

    bool NextReadMayWait() override {
        pollfd one{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&one, 1, 0);
        } while (ready < 0 && errno == EINTR);
        return ready == 0;
    }

private:
    int fd_;
    bool owned_;
};

}  // namespace

std::unique_ptr<ByteInput> StandardInput() {
    return std::make_unique<DescriptorInput>(STDIN_FILENO, false);
}

std::unique_ptr<ByteInput> OpenInputFile(const std::string& path, std::string* err) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (err != nullptr) *err = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<DescriptorInput>(fd, true);
}

}  // namespace codelook
