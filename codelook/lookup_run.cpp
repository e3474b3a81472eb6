#include "lookup_run.h"

#include <algorithm>
#include <vector>

#include "pasted_value.h"

namespace codelook {

LookupRun::LookupRun(const SenseIndex& index, std::ostream& out) : index_(index), writer_(out) {}

void LookupRun::Answer(std::string_view pasted) {
    const SenseLookupResult result = index_.Lookup(PastedSenseData(pasted));
    std::string& to = writer_.Buffer();
    if (!first_) to.push_back('\n');
    first_ = false;
    AppendConsoleText(to, result.text);
    worst_ = std::max(worst_, static_cast<int>(result.outcome));
    writer_.MaybeWrite();
}

bool LookupRun::AnswerLines(ByteInput& in, std::string* err) {
    // Only what can still be a value is kept of a line: each run of blanks as one
    // blank (the reading of a pasted value treats any run as one), and no more than a
    // value and its marks can take; a longer line is no value at all.
    constexpr std::size_t kKept = 32;
    char kept[kKept + 1];
    std::size_t size = 0;
    bool blankPending = false;
    std::size_t raw = 0;  // bytes of the line, its line end not counted
    bool onlyCr = false;  // the line is a lone CR (a CR LF line end's first half)
    const auto endLine = [&] {
        if (raw > 0 && !(raw == 1 && onlyCr)) Answer(std::string_view(kept, size));
        size = 0;
        blankPending = false;
        raw = 0;
        onlyCr = false;
    };
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (writer_.Failed()) return true;
        const long long got = in.Read(buffer.data(), buffer.size(), err);
        if (got < 0) {
            if (raw > 0) endLine();
            return false;
        }
        if (got == 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                endLine();
                continue;
            }
            onlyCr = raw == 0 && c == '\r';
            ++raw;
            if (IsPastedBlank(c)) {
                blankPending = true;
                continue;
            }
            if (blankPending && size < kKept) kept[size++] = ' ';
            blankPending = false;
            // What passes kKept is dropped: kKept characters are already too many for
            // a value, so the answer is the input error all the same.
            if (size < kKept) kept[size++] = c;
        }
        if (in.NextReadMayWait()) writer_.HandOn();
    }
    if (raw > 0) endLine();
    return true;
}

int LookupRun::Finish() {
    writer_.HandOn();
    return writer_.Failed() ? kOutputFailureStatus : worst_;
}

}  // namespace codelook
