#include <fcntl.h>
#include <io.h>
#include <windows.h>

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
        if (owned_) _close(fd_);
    }
    DescriptorInput(const DescriptorInput&) = delete;
    DescriptorInput& operator=(const DescriptorInput&) = delete;

    long long Read(char* buffer, std::size_t size, std::string* err) override {
        const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
        const int got = _read(fd_, buffer, count);
        if (got >= 0) return got;
        // A pipe whose writer has gone ends the input, as on POSIX.
        if (errno == EPIPE) return 0;
        return Fail(-1LL, err, std::strerror(errno));
    }

    bool NextReadMayWait() override {
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
        if (handle == INVALID_HANDLE_VALUE) return true;
        switch (GetFileType(handle)) {
            case FILE_TYPE_DISK:
                return false;
            case FILE_TYPE_PIPE: {
                DWORD available = 0;
                return !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) ||
                       available == 0;
            }
            default:
                // A console: whatever is typed next is not there yet.
                return true;
        }
    }

private:
    int fd_;
    bool owned_;
};

}  // namespace

std::unique_ptr<ByteInput> StandardInput() {
    // The bytes as they are: line ends are the reader's to handle, and a Ctrl-Z in a
    // log is not its end.
    _setmode(0, _O_BINARY);
    return std::make_unique<DescriptorInput>(0, false);
}

std::unique_ptr<ByteInput> OpenInputFile(const std::string& path, std::string* err) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        if (err != nullptr) *err = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<DescriptorInput>(fd, true);
}

}  // namespace codelook
