// The states of an editing session (ConfigStore in store.h) and the one table of
// the moves between them, which the session asserts at every change of state.
//
//   Opening ──checked──> Open ──ReadRecords──> Read ──UpdateDefinition──> IndexProved
//                         │                     ^ │ ^                        │  │
//                         │                     │ └─┘ (reads again)          │  │
//                         │                     └───────ReadRecords──────────┘  │
//                         └──UpdateDefinition───────────────────────────────────┘
//
//   Open, Read, IndexProved ──a failure of the store──> Doomed
//   every state but Closed ──Close (or a failed open)──> Closed
//
// Opening: being opened and checked; never handed out. Open: checked and ready,
// nothing read yet. Read: ReadRecords noted where each link it read lives.
// IndexProved: the first update after a reading compared the name index with it.
// Doomed: a failure ended the session early; nothing more is written. Closed: let go
// of everything; the session can only be destroyed.
#pragma once

namespace cfgsvc {

enum class SessionState { Opening, Open, Read, IndexProved, Doomed, Closed };

// Whether a session may move from `from` to `to`.
constexpr bool IsAllowed(SessionState from, SessionState to) {
    using S = SessionState;
    switch (to) {
        case S::Opening:
            return false;
        case S::Open:
            return from == S::Opening;
        case S::Read:
            return from == S::Open || from == S::Read || from == S::IndexProved;
        case S::IndexProved:
            return from == S::Open || from == S::Read;
        case S::Doomed:
            return from == S::Open || from == S::Read || from == S::IndexProved;
        case S::Closed:
            return from != S::Closed;
    }
    return false;
}

}  // namespace cfgsvc
