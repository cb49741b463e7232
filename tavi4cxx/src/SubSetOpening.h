#pragma once

namespace tavi4cxx {

class Session;

// The subsets whose init is running on this thread: opening a parent runs
// the parent's init inside the child's, so a name met again is a loop of
// the host's parent chain.
class SubSetOpening {
public:
    SubSetOpening(Session* session, const char* name);
    ~SubSetOpening();
    SubSetOpening(const SubSetOpening&) = delete;
    SubSetOpening& operator=(const SubSetOpening&) = delete;

    // Whether a subset of that name (case-insensitively) of that session is
    // being opened on this thread.
    static bool isOpening(Session* session, const char* name);
};

} // namespace tavi4cxx
