#pragma once

#include <cstdint>
#include <vector>

#include "BaseData.h"
#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "InternalObject.h"
#include "ProcedureCallBack.h"
#include "ProcedureShared.h"
#include "TAVI/Interfaces.h"
#include "kelvo/IProcedure.h"

namespace tavi4cxx {

class Session;

// A procedure of the project: its host object, the callback the host calls
// when a run ends, the shared run state and the argument objects fetched.
class Procedure : public virtual InternalObject, public virtual kelvo::IProcedure {
public:
    // remote: one counted reference is taken.
    Procedure(TAVI::IProcedure* remote, Session* session, const char* name);
    ~Procedure() override;

    int getNumberOfArguments() override;
    kelvo::IData* getArgument(int index) override;
    int run(std::vector<kelvo::IData*>& arguments, int timeoutMs) override;
    int run(kelvo::IData* a1, kelvo::IData* a2, kelvo::IData* a3, kelvo::IData* a4, kelvo::IData* a5,
            kelvo::IData* a6, kelvo::IData* a7, kelvo::IData* a8, int timeoutMs) override;
    bool abort(int timeoutMs) override;
    void onSessionClose() override;
    void onSingleClose() override;

    // Called once by the session right after construction.
    void init();
    // Stores the message, sends the cancel and, when WaitForProcedureCancel,
    // waits until the deadline (null: none) for the host's confirmation;
    // whether the host answered.
    bool cancel(kelvo::KelvoMessageCode code, const char* message, int runNr, const Common::Time& deadline);
    // Empties the argument cache: the identifiers it held are being closed
    // by the session; they are fetched again when asked for.
    void dropArguments();
    ProcedureShared* getShared() const { return shared.get(); }

private:
    void unexportCallBack();

    Common::SmartPtr<TAVI::IProcedure> remoteProcedure;
    Common::SmartPtr<ProcedureCallBack> callBack;
    Common::SmartPtr<ProcedureShared> shared;
    // Each filled slot holds an internal reference (addRef/releaseRef) on its
    // identifier. Plain pointers: a session close empties them unreleased,
    // since the session deletes its identifiers itself.
    std::vector<BaseData*> argumentCache;
    int32_t numberOfArguments;
    int32_t abortTimeout;
};

} // namespace tavi4cxx
