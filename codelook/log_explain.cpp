#include "log_explain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "console_output.h"
#include "sense_values.h"

namespace codelook {

namespace {

// Each distinct value's answer as the console writes it, made once while the cache
// holds less than kBudget; past that, answers are made anew.
class AnswerCache {
public:
    explicit AnswerCache(const SenseIndex& index) : index_(index) {}

    std::string_view Of(const SenseValue& value) {
        const std::uint64_t key = value.Key();
        if (const auto found = answers_.find(key); found != answers_.end()) return found->second;
        scratch_.clear();
        AppendConsoleText(scratch_, index_.Lookup(std::string(value.View())).text);
        if (held_ + scratch_.size() + 64 > kBudget) return scratch_;
        held_ += scratch_.size() + 64;
        return answers_.emplace(key, scratch_).first->second;
    }

private:
    // Answers are a few hundred bytes: this holds the thousands of values a log repeats.
    static constexpr std::size_t kBudget = std::size_t{4} << 20;
    const SenseIndex& index_;
    std::size_t held_ = 0;
    std::unordered_map<std::uint64_t, std::string> answers_;
    std::string scratch_;
};

class Explainer {
public:
    Explainer(const SenseIndex& index, bool summary, AnswerWriter& out)
        : summary_(summary), out_(out), answers_(index) {}

    bool Found() const { return found_ > 0; }

    // Every line of `input`, answered as it is read.
    bool Read(ByteInput& input, std::string* why) {
        std::size_t end = 0;   // bytes held in the buffer
        std::size_t from = 0;  // where the held front of a long line is still to be read
        bool ok = true;
        for (;;) {
            if (out_.Failed()) return true;
            // Reads of a few hundred KiB stay in the processor's cache while they are
            // scanned; the buffer is larger only to hold a long line's front.
            const long long got =
                input.Read(buffer_.get() + end, std::min(kCapacity - end, kReadBytes), why);
            if (got < 0) ok = false;
            if (got <= 0) break;
            const std::size_t before = end;
            end += static_cast<std::size_t>(got);
            const std::string_view held(buffer_.get(), end);
            // Only the bytes just read can hold a line end: the ones before are the
            // front of an unfinished line.
            std::size_t last = held.substr(before).rfind('\n');
            if (last != std::string_view::npos) {
                last += before;
                std::size_t at = 0;
                if (long_) {
                    // The rest of a long line: read to its end, then the lines after it.
                    const std::size_t lf = held.find('\n', from);
                    FinishLongLine(held.substr(0, lf), from);
                    at = lf + 1;
                }
                ExplainLines(held.substr(at, last + 1 - at));
                std::memmove(buffer_.get(), buffer_.get() + last + 1, end - last - 1);
                end -= last + 1;
                from = 0;
            } else if (end == kCapacity) {
                from = ReadLongLine(held, from);
                const std::size_t keep = kCapacity - kTail - kBehind;
                std::memmove(buffer_.get(), buffer_.get() + keep, end - keep);
                end -= keep;
                from -= keep;
            }
            out_.MaybeWrite();
            if (input.NextReadMayWait()) out_.HandOn();
        }
        // A last line without a line end.
        const std::string_view rest(buffer_.get(), end);
        if (long_) {
            FinishLongLine(rest, from);
        } else if (end > 0) {
            ExplainLine(rest);
        }
        out_.MaybeWrite();
        return ok;
    }

    void WriteSummary() {
        std::vector<std::pair<std::uint64_t, Seen>> rows(seen_.begin(), seen_.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second.count != b.second.count ? a.second.count > b.second.count
                                                    : a.second.first < b.second.first;
        });
        for (const auto& [key, s] : rows) {
            const SenseValue value = SenseValue::FromKey(key);
            const std::string_view answer = answers_.Of(value);
            std::string& to = out_.Buffer();
            to.append(std::to_string(s.count)).push_back('\t');
            to.append(value.View()).push_back('\t');
            to.append(answer.substr(0, answer.find('\n'))).push_back('\n');
            out_.MaybeWrite();
        }
        if (others_ > 0) {
            std::string& to = out_.Buffer();
            to.append(std::to_string(others_)).append("\tothers\tvalues beyond the first ");
            to.append(std::to_string(kSummaryValues)).append(" distinct ones, not counted apart\n");
        }
    }

private:
    static constexpr std::size_t kCapacity = kLongLineBytes;
    static constexpr std::size_t kReadBytes = 128 * 1024;
    // Distinct values the summary counts one by one: a few MiB of counters.
    static constexpr std::size_t kSummaryValues = 65536;
    // What a value read from a "sense" near the end of a piece of a long line may span,
    // and what is kept before it to tell whether "sense" starts a word.
    static constexpr std::size_t kTail = 256;
    static constexpr std::size_t kBehind = 16;

    struct Seen {
        std::size_t count = 0;
        std::size_t first = 0;
    };

    void Take(const SenseValue& value) {
        if (summary_) {
            auto counted = seen_.find(value.Key());
            if (counted == seen_.end() && seen_.size() < kSummaryValues) {
                counted = seen_.emplace(value.Key(), Seen{0, found_}).first;
            }
            if (counted != seen_.end()) {
                ++counted->second.count;
            } else {
                ++others_;
            }
        } else {
            const std::string_view answer = answers_.Of(value);
            std::string& to = out_.Buffer();
            for (std::size_t start = 0; start < answer.size();) {
                const std::size_t stop = answer.find('\n', start);
                to.append("  ").append(answer.substr(start, stop - start + 1));
                start = stop + 1;
            }
            out_.MaybeWrite();
        }
        ++found_;
    }

    void ExplainLine(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool any = false;
        SenseValueCursor values(line, 0, line.size(), true);
        for (SenseValue value; values.Next(value);) {
            if (!any && !summary_) out_.Buffer().append(line).push_back('\n');
            any = true;
            Take(value);
        }
        if (any && !summary_) out_.Buffer().push_back('\n');
    }

    // Whole lines, each ending in a LF: only those that hold "sense" are looked at.
    void ExplainLines(std::string_view lines) {
        std::size_t at = 0;
        while (at < lines.size()) {
            const std::size_t hit = FindSenseBytes(lines, at);
            if (hit == std::string_view::npos) break;
            const std::size_t before = lines.substr(0, hit).rfind('\n');
            const std::size_t start =
                before == std::string_view::npos || before < at ? at : before + 1;
            const std::size_t end = lines.find('\n', hit);
            ExplainLine(lines.substr(start, end - start));
            at = end + 1;
        }
    }

    // The front of a line longer than the buffer; returns where the next piece is to be
    // read from.
    std::size_t ReadLongLine(std::string_view held, std::size_t from) {
        if (!long_) {
            long_ = true;
            shown_ = false;
            head_.assign(held.substr(0, kShownHeadBytes));
        }
        const std::size_t limit = held.size() - kTail;
        SenseValueCursor values(held, from, limit, false);
        for (SenseValue value; values.Next(value);) TakeInLongLine(value);
        return std::max(values.Stopped(), limit);
    }

    void FinishLongLine(std::string_view rest, std::size_t from) {
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
        SenseValueCursor values(rest, from, rest.size(), true);
        for (SenseValue value; values.Next(value);) TakeInLongLine(value);
        if (shown_ && !summary_) out_.Buffer().push_back('\n');
        long_ = false;
    }

    void TakeInLongLine(const SenseValue& value) {
        if (!shown_ && !summary_) out_.Buffer().append(head_).append(" [...]\n");
        shown_ = true;
        Take(value);
    }

    bool summary_;
    AnswerWriter& out_;
    AnswerCache answers_;
    std::unordered_map<std::uint64_t, Seen> seen_;
    std::size_t others_ = 0;  // occurrences of values past the first kSummaryValues
    std::size_t found_ = 0;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kCapacity);
    bool long_ = false;   // the buffer holds the middle of a line longer than itself
    bool shown_ = false;  // that line's head is written
    std::string head_;
};

}  // namespace

int ExplainLog(const SenseIndex& index, const std::vector<ExplainInput>& inputs, bool summary,
               std::ostream& out, std::ostream& err) {
    AnswerWriter writer(out);
    Explainer explainer(index, summary, writer);
    bool unreadable = false;
    for (const ExplainInput& input : inputs) {
        if (input.in == nullptr) {
            writer.HandOn();
            err << "codelook: " << input.name << ": " << input.why << "\n";
            unreadable = true;
            continue;
        }
        std::string why;
        if (!explainer.Read(*input.in, &why)) {
            writer.HandOn();
            err << "codelook: " << input.name << ": " << why << "\n";
            unreadable = true;
        }
    }
    if (summary) explainer.WriteSummary();
    writer.HandOn();
    if (writer.Failed()) return kOutputFailureStatus;
    if (unreadable) return 2;
    return explainer.Found() ? 0 : 1;
}

}  // namespace codelook
