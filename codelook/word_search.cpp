#include "word_search.h"

#include <algorithm>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "sense_lookup.h"
#include "text_bytes.h"

namespace codelook {

namespace {

// Letters and digits, and every byte above 127 (a letter of the data file's code
// page), make words.
constexpr bool IsWordByte(char c) {
    return IsAlnum(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Where `lower` (in small letters) stands in `line` as a whole word, any case. The line
// is looked through sixteen places at a time for the word's first and last byte, any
// case, and only those places are compared in full.
bool HoldsWord(std::string_view line, std::string_view lower) {
    const std::size_t n = line.size();
    const std::size_t m = lower.size();
    if (m == 0 || m > n) return false;
    const char* p = line.data();
    const auto matchesAt = [&](std::size_t at) {
        for (std::size_t k = 0; k < m; ++k) {
            if (Lower(p[at + k]) != lower[k]) return false;
        }
        const bool startsWord = at == 0 || !IsWordByte(lower.front()) || !IsWordByte(p[at - 1]);
        const bool endsWord = at + m == n || !IsWordByte(lower.back()) || !IsWordByte(p[at + m]);
        return startsWord && endsWord;
    };
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(Folded(lower.front()));
    const __m128i last = _mm_set1_epi8(Folded(lower.back()));
    for (; i + 16 + m - 1 <= n; i += 16) {
        const __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), fold);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1)), fold);
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            if (matchesAt(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + m <= n; ++i) {
        if (matchesAt(i)) return true;
    }
    return false;
}

struct Hit {
    std::string value;
    std::string name;
    std::string line;  // empty: the name is the line
};

// The entries that hold every word, gathered as the data file's lines go by.
class HitCollector {
public:
    explicit HitCollector(const std::vector<std::string>& words) {
        for (const std::string& w : words) {
            std::string lower = w;
            for (char& c : lower) c = Lower(c);
            lowerWords_.push_back(lower);
        }
        all_ = lowerWords_.size() >= 64 ? ~std::uint64_t{0}
                                        : (std::uint64_t{1} << lowerWords_.size()) - 1;
    }

    void Visit(std::string_view entry, std::string_view line) {
        if (entry != value_) {
            EndEntry();
            value_.assign(entry);
        }
        if (firstLine_ && entry.size() == 4) {
            // A code's first line is its title, "CODE  Name".
            std::string_view title = line;
            if (title.starts_with(entry)) title.remove_prefix(entry.size());
            while (!title.empty() && IsLineBlank(title.front())) title.remove_prefix(1);
            name_.assign(title);
        }
        std::size_t count = 0;
        for (std::size_t w = 0; w < lowerWords_.size(); ++w) {
            if (!HoldsWord(line, lowerWords_[w])) continue;
            ++count;
            held_ |= std::uint64_t{1} << (w % 64);
        }
        if (count > bestCount_) {
            bestCount_ = count;
            best_.assign(line);
            bestIsTitle_ = firstLine_ && entry.size() == 4;
        }
        firstLine_ = false;
    }

    void EndEntry() {
        if (!value_.empty() && held_ == all_ && !lowerWords_.empty()) {
            hits_.push_back({value_, name_, bestIsTitle_ ? std::string() : best_});
        }
        held_ = 0;
        bestCount_ = 0;
        firstLine_ = true;
    }

    std::vector<Hit>& Hits() { return hits_; }

private:
    std::vector<std::string> lowerWords_;
    std::uint64_t all_ = 0;
    std::vector<Hit> hits_;
    // The entry being read.
    std::string value_;
    std::string name_;  // its code's name
    std::uint64_t held_ = 0;
    std::size_t bestCount_ = 0;
    std::string best_;
    bool bestIsTitle_ = false;
    bool firstLine_ = true;
};

}  // namespace

int SearchWords(const std::string& dataFilePath, const std::vector<std::string>& words,
                std::ostream& out, std::string* reason, bool* anyCodeLine) {
    HitCollector collector(words);
    const auto visit = [&](std::string_view entry, std::string_view line) {
        collector.Visit(entry, line);
    };
    if (!ForEachEntryLine(dataFilePath, visit, anyCodeLine, reason)) return 3;
    collector.EndEntry();
    if (!*anyCodeLine) return 3;
    std::vector<Hit>& hits = collector.Hits();
    // Code order: a code, then its specific values.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.value < b.value; });
    std::string shown;
    for (const Hit& hit : hits) {
        shown.append(hit.value);
        shown.append(std::max<std::size_t>(hit.value.size(), 8) + 2 - hit.value.size(), ' ');
        shown.append(hit.name).push_back('\n');
        if (!hit.line.empty()) shown.append(10, ' ').append(hit.line).push_back('\n');
    }
    out << shown;
    out.flush();
    return hits.empty() ? 1 : 0;
}

}  // namespace codelook
