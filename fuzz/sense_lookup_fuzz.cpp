// The sense lookup engine on any data file and any typed text, and its line reader
// against a plain model of text-mode fgets: convert the bytes first (the first Ctrl-Z
// ends the file, CR LF becomes LF), then take pieces of at most 254 characters that
// stop after a LF.
//
// Input: one byte choosing the reader's block size, one length byte and the typed
// text, then the data file's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sense_lookup.h"
#include "text_mode_reader.h"

namespace {

struct ModelPiece {
    std::string content;
    bool endsLine = false;
};

std::vector<ModelPiece> ModelPieces(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1a') break;
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    constexpr std::size_t kMax = codelook::TextModeReader::kMaxPieceChars;
    std::vector<ModelPiece> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        ModelPiece piece;
        while (at < text.size() && piece.content.size() < kMax) {
            const char c = text[at++];
            if (c == '\n') {
                piece.endsLine = true;
                break;
            }
            piece.content += c;
        }
        // A piece that filled the buffer with its characters leaves the LF for the next.
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t blockSize = input.Byte() * 7u;  // below the minimum too
    const std::string typed(input.Short());
    const std::string_view fileBytes = input.Rest();

    const std::string path = fuzz::ScratchDir() + "/SENSDATA.DAT";
    fuzz::WriteFile(path, fileBytes);

    const std::vector<ModelPiece> expected = ModelPieces(fileBytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "cannot open the scratch data file");
    codelook::TextModeReader reader(fd, blockSize);
    codelook::LinePiece piece;
    std::size_t index = 0;
    while (reader.Next(piece)) {
        FUZZ_CHECK(index < expected.size(), "the reader gives more pieces than the model");
        FUZZ_CHECK(piece.content == expected[index].content,
                   "piece " + std::to_string(index) + " differs from the model");
        FUZZ_CHECK(piece.endsLine == expected[index].endsLine,
                   "piece " + std::to_string(index) + " ends differently from the model");
        ++index;
    }
    ::close(fd);
    FUZZ_CHECK(index == expected.size(), "the reader stops before the model");

    const codelook::SenseLookupResult result = codelook::LookupWithKind(typed, path);
    FUZZ_CHECK(result.outcome != codelook::LookupOutcome::kOpenFailure,
               "an existing data file was reported as not opened");
    FUZZ_CHECK(!result.text.empty(), "a lookup gave no answer text");
    FUZZ_CHECK(codelook::SenseLookup(typed, path) == result.text,
               "the two lookup entry points answer differently");
    return 0;
}
