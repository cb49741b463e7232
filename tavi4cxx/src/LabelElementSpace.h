#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "ElementSpace.h"
#include "LabelElementSpaceCallBack.h"
#include "LabelElementSpaceData.h"
#include "TAVI/Interfaces.h"

namespace tavi4cxx {

class BaseSet;

// The labels of one label root set and its subsets: look-ups both ways,
// ordinals of the root set, the labels created on the client with their
// temporary numbers and their renumbering, and the bulk insert of label
// lists. Application thread only, except renumber (see there).
class LabelElementSpace : public ElementSpace {
public:
    LabelElementSpace(LabelElementSpaceData* data, Session* session, const char* name);
    ~LabelElementSpace() override;
    // The space of that name at the host, with its receiver and exported
    // callback object, asking for its labels; owned by the caller.
    static LabelElementSpace* open(Session* session, const char* name);

    void setCallBack(LabelElementSpaceCallBack* cb);
    // Keeps the host's space and asks for its labels (one-way).
    void init(TAVI::IElementSpace* remote);

    // Every look-up first waits for the current load of labels.
    void resetError() override;
    const std::string& getLabel(ElNr number) override;
    bool getCreateElement(const char* label, ElNr& number) override;
    ElNr findElement(const char* label) override;
    bool isValid(ElNr number) override;
    // The host changed the space: the labels are loaded again and the root
    // set's iterators are out of date.
    void onChanged() override;
    bool isIntegerSpace() const override;
    int realizeLabels(int requestNumber) override;
    bool isPendingDelete(ElNr number) override;
    // Drops the new labels and the sets' pending changes; labels the root
    // set's dropped deletes had erased are loaded again.
    void clearBuffers() override;

    // Ordinals of the root set; both may first run a full flush when the
    // space has pending changes.
    ElNr ordToElNr(int ordinal);
    int elnrToOrd(ElNr number);
    // A root-set delete: the label reads as missing until the flush.
    void removeLabel(ElNr number);
    ElNr newElement(const char* label);
    // The host's numbers for the labels sent with requestNumber. Runs on a
    // runtime thread under the receiver's lock; the session applies them
    // under one hold of its own lock, and only for the current epoch.
    void renumber(const int32_t& requestNumber, const std::vector<int32_t>& numbers,
                  const TAVI::Status& status);
    // Inserts the labels into set in transmission-sized batches, creating
    // and realizing the labels the space lacks; clearFirst empties the host's
    // set with the first batch. The whole array is checked before anything
    // is recorded. The session must hold no buffered change.
    void addLabelsToSet(BaseSet* set, bool clearFirst, const char* const* labels, int count);
    // Raises "Empty string is not a valid label." (or a null-argument
    // message) unless every label of the array can be added.
    void checkLabels(const char* const* labels, int count) const;

    // Waits for the current load, asking the host again when the last one
    // was abandoned.
    void waitForLabels();
    // The sorted holes of the current load (shared, see the receiver).
    const std::vector<ElNr>* getHoles() const { return data->getHoles(); }
    // After waitForLabels.
    int getLabelCount() const { return data->getLabelCount(); }
    int getNewLabelCount() const { return newCount; }
    LabelElementSpaceData* getData() const { return data.get(); }

private:
    void dropNewLabels();
    void requestLabels(int requestNumber);
    // Appends a new label without reserving budget (the bulk path).
    ElNr appendNewLabel(const char* label);

    Common::SmartPtr<LabelElementSpaceCallBack> callBack;
    Common::SmartPtr<LabelElementSpaceData> data;
    Common::SmartPtr<TAVI::IElementSpace> remote;
    int32_t newCapacity;
    int32_t newCount;
    bool labelsReceived;
    std::vector<std::string> newLabels;
    std::vector<ElNr> newElNrs;
    // The first new label of each text (case-insensitively) by its slot.
    std::map<std::string, int32_t, LabelLess> newIndex;
    // Labels sent with the request of this number and not yet answered;
    // written under the receiver's lock.
    int32_t sentRequest;
    int32_t sentCount;
};

} // namespace tavi4cxx
