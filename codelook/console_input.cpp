#include "console_input.h"

#include "error_text.h"

namespace codelook {

namespace {

class StreamBytes final : public ByteInput {
public:
    explicit StreamBytes(std::istream& in) : in_(in) {}

    long long Read(char* buffer, std::size_t size, std::string* err) override {
        std::streambuf* source = in_.rdbuf();
        if (source == nullptr) return 0;
        try {
            return static_cast<long long>(
                source->sgetn(buffer, static_cast<std::streamsize>(size)));
        } catch (const std::exception& e) {
            return Fail(-1LL, err, e.what());
        }
    }
    bool NextReadMayWait() override { return false; }

private:
    std::istream& in_;
};

}  // namespace

std::unique_ptr<ByteInput> StreamInput(std::istream& in) {
    return std::make_unique<StreamBytes>(in);
}

}  // namespace codelook
