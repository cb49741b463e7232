#pragma once

#include <vector>

#include "kelvo/ICallBack.h"

namespace tavi4cxx {

// The callback of a session until the application sets its own: throws the
// first message that is not informational as the public exception of its code.
class DefaultCallBack : public kelvo::ICallBack {
public:
    ~DefaultCallBack() override;
    void onMessages(const std::vector<kelvo::Message>& messages) override;

    // The one instance of the process; in place from load on.
    static kelvo::ICallBack* instance();
};

} // namespace tavi4cxx
