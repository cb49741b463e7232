#pragma once

#include <cstdint>
#include <string>

#include "kelvo/IKelvoObject.h"

namespace tavi4cxx {

class Session;

// Virtual base of every identifier and procedure. Two plain counts decide its
// life: the user count (the application: _addRef, _releaseRef, close) and the
// internal count (library objects that depend on it: addRef, releaseRef).
// When both are 0 it tears itself down: through onSessionClose while the
// session owns the teardown, else through onSingleClose and unregistering.
// Used from the application thread only, so the counts are not atomic.
class InternalObject : public virtual kelvo::IKelvoObject {
public:
    enum Kind : int32_t { DataKind = 1, ProcedureKind = 2 };

    // session: the owning session, not owned.
    InternalObject(int kind, Session* session, const char* name);
    ~InternalObject() override;

    const char* getName() const override;
    void close() override;
    virtual void _addRef();
    virtual void _releaseRef();
    // Tear down without telling the host.
    virtual void onSessionClose() = 0;
    // Close with the host.
    virtual void onSingleClose() = 0;
    // The last user reference went.
    virtual void onUsersDetached();

    void addRef() const;
    void releaseRef() const;
    // Lets Common::SmartPtr hold an internal reference.
    void release() const { releaseRef(); }

    // Deletes the object; see the class comment.
    void destroyObject();

    Session* getSession() const { return session_; }
    void setClosedBySession(bool closedBySession) { closedBySession_ = closedBySession; }
    bool isClosedBySession() const { return closedBySession_; }
    bool hasUserReferences() const { return userCount_ > 0; }
    int getUserRefCount() const { return userCount_; }
    int getInternalRefCount() const { return internalCount_; }
    int getKind() const { return kind_; }

private:
    mutable int32_t internalCount_;
    int32_t userCount_;
    bool closedBySession_;
    int32_t kind_;
    Session* session_;
    std::string name_;
};

} // namespace tavi4cxx
