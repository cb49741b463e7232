#pragma once

#include <vector>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IKelvoObject.h"

namespace kelvo {

// A procedure of the model project.
class KELVO_API IProcedure : public virtual IKelvoObject {
public:
    ~IProcedure() override;

    virtual int getNumberOfArguments() = 0;
    // The identifier of argument index (0-based) with one more reference,
    // given back with its close(); null after an error.
    virtual IData* getArgument(int index) = 0;
    // Runs with the given actual arguments and waits for the host's result
    // (1 after an error). A negative time-out means none.
    virtual int run(std::vector<IData*>& arguments, int timeoutMs) = 0;
    // The arguments up to the first null one.
    virtual int run(IData* a1 = nullptr, IData* a2 = nullptr, IData* a3 = nullptr, IData* a4 = nullptr,
                    IData* a5 = nullptr, IData* a6 = nullptr, IData* a7 = nullptr, IData* a8 = nullptr,
                    int timeoutMs = -1) = 0;
    // From another thread: stops the run in progress, waiting up to
    // timeoutMs for the host to confirm. True when a run was in progress.
    virtual bool abort(int timeoutMs) = 0;
};

} // namespace kelvo
