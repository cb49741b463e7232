#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "ElementSpace.h"
#include "GeneralDataReceiver.h"
#include "TAVI/Interfaces.h"
#include "TAVI/Skeletons.h"

namespace tavi4cxx {

class LabelElementSpace;

// Labels compare equal when they have the same length and are equal after
// toupper, byte by byte.
struct LabelLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Receives the labels of one label element space and the numbers of its new
// labels; entered by runtime threads under its own lock.
class LabelElementSpaceData : public GeneralDataReceiver {
public:
    // name: the space's, so that its messages name it.
    LabelElementSpaceData(kelvo::ICallBack** callbackField, const char* name);
    ~LabelElementSpaceData() override;

    bool isComplete() override;
    void cancel() override;

    void setOwner(LabelElementSpace* owner);
    int nextRequestNumber();
    // Starts a new load; returns its request number.
    int reset();
    // The space goes away: later answers are dropped.
    void dtor();

    void onElementNames(const int32_t& requestNr, const int32_t& totalLength, const int32_t& offset,
                        const std::vector<std::string>& names, const TAVI::Status& status);
    void newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                           const TAVI::Status& status);

    // Read without the lock, after the load was waited for.
    ElNr findLabel(const char* label) const;
    const std::string* labelAt(ElNr number) const;
    int getLabelCount() const { return labelCount_; }

private:
    void completeLoad();

    std::vector<std::string> labels_;
    int32_t labelCount_;
    std::map<std::string, ElNr, LabelLess> labelMap_;
    LabelElementSpace* owner_;
    bool allDataReceived_;
    int32_t requestNumber_;
    int32_t received_;
};

// Forwards the host's calls to the receiver.
class LabelElementSpaceCallBack : public TAVI::ElementSpaceCallBackSkeleton {
public:
    explicit LabelElementSpaceCallBack(LabelElementSpaceData* data);
    ~LabelElementSpaceCallBack() override;
    void onElementNames(const int32_t& requestNr, const int32_t& totalLength, const int32_t& offset,
                        const std::vector<std::string>& names, const TAVI::Status& status) override;
    void newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                           const TAVI::Status& status) override;

private:
    Common::SmartPtr<LabelElementSpaceData> data_;
};

// The labels of one label root set and its subsets, the labels created on
// the client and their renumbering.
class LabelElementSpace : public ElementSpace {
public:
    LabelElementSpace(LabelElementSpaceData* data, Session* session, const char* name);
    ~LabelElementSpace() override;

    void setCallBack(LabelElementSpaceCallBack* callBack);
    // Keeps the host's space and asks for its labels (one-way).
    void init(TAVI::IElementSpace* remote);

    void resetError() override;
    const std::string& getLabel(ElNr number) override;
    bool getCreateElement(const char* label, ElNr& number) override;
    ElNr findElement(const char* label) override;
    bool isValid(ElNr number) override;
    void onChanged() override;
    bool isIntegerSpace() const override;
    int realizeLabels(int requestNumber) override;
    bool isPendingDelete(ElNr number) override;
    void clearBuffers() override;

    ElNr newElement(const char* label);
    // The host's numbers for the new labels sent with requestNumber; called
    // by the receiver under its lock.
    void renumber(const int32_t& requestNumber, const std::vector<int32_t>& numbers);
    int getNewLabelCount() const { return newCount; }
    LabelElementSpaceData* getData() const { return data.get(); }

private:
    void waitForLabels();
    void dropNewLabels();

    Common::SmartPtr<LabelElementSpaceCallBack> callBack;
    Common::SmartPtr<LabelElementSpaceData> data;
    Common::SmartPtr<TAVI::IElementSpace> remote;
    int32_t newCapacity;
    int32_t newCount;
    bool labelsReceived;
    std::vector<std::string> newLabels;
    std::vector<ElNr> newElNrs;
    // Labels sent with the request of this number and not yet answered.
    int32_t sentRequest;
    int32_t sentCount;
};

} // namespace tavi4cxx
