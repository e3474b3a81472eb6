// The tree's one way of saying why something failed: a function returns its status
// and, when the caller passed somewhere to put it, the reason in words.  Keeping the
// null check here means no caller can forget it, and `return Fail(code, err, why)`
// reads as the failure it is.
#pragma once

#include <string>
#include <utility>

// Puts `why` in *err when the caller asked for a reason; returns `status` unchanged.
template <typename Status>
Status Fail(Status status, std::string* err, std::string why) {
    if (err != nullptr) *err = std::move(why);
    return status;
}

// The common case of a function that returns whether it worked.
inline bool Fail(std::string* err, std::string why) {
    return Fail(false, err, std::move(why));
}
