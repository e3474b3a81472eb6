// The session's table of moves, pair by pair: the diagram in session_state.h and
// IsAllowed must say the same thing.
#include "cfgsvc/session_state.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace cfgsvc {
namespace {

using S = SessionState;

// Must name every state: one left out would never be tried by the loops below.
constexpr S kStates[] = {S::Opening, S::Open, S::Read, S::IndexProved, S::Doomed, S::Closed};

TEST(CfgsvcSessionState, EveryPairIsAllowedExactlyWhenTheTableSaysSo) {
    // 14 of the 36 pairs are allowed and the other 22 must be refused, among them a state's move
    // to itself, except for Read, which may read again.
    const std::set<std::pair<S, S>> allowed = {
        {S::Opening, S::Open},     {S::Opening, S::Closed},

        {S::Open, S::Read},        {S::Open, S::IndexProved},   {S::Open, S::Doomed},
        {S::Open, S::Closed},

        {S::Read, S::Read},        {S::Read, S::IndexProved},   {S::Read, S::Doomed},
        {S::Read, S::Closed},

        {S::IndexProved, S::Read}, {S::IndexProved, S::Doomed}, {S::IndexProved, S::Closed},

        {S::Doomed, S::Closed},
    };
    for (S from : kStates) {
        for (S to : kStates) {
            EXPECT_EQ(IsAllowed(from, to), allowed.count({from, to}) == 1)
                << "from " << static_cast<int>(from) << " to " << static_cast<int>(to);
        }
    }
}

TEST(CfgsvcSessionState, ADoomedOrClosedSessionNeverWorksAgain) {
    // Doomed may still move to Closed, so Closed is left out as a target here; the test above
    // covers both moves to it.
    for (S to : {S::Opening, S::Open, S::Read, S::IndexProved, S::Doomed}) {
        EXPECT_FALSE(IsAllowed(S::Doomed, to)) << static_cast<int>(to);
        EXPECT_FALSE(IsAllowed(S::Closed, to)) << static_cast<int>(to);
    }
}

}  // namespace
}  // namespace cfgsvc
