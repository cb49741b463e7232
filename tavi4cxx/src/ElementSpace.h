#pragma once

#include <string>
#include <vector>

#include "Common/Time.h"
#include "ElNr.h"

namespace tavi4cxx {

class BaseSet;
class Session;

// The numbering domain of one root set and its subsets, and the unit in
// which a full flush sends pending set changes. Used on the application
// thread only.
class ElementSpace {
public:
    ElementSpace(Session* session, const char* name);

    virtual void resetError() = 0;
    virtual ~ElementSpace();
    virtual const std::string& getLabel(ElNr number) = 0;
    // The number of label (creating it with a temporary number when the space
    // lacks it); true when it was created.
    virtual bool getCreateElement(const char* label, ElNr& number) = 0;
    virtual ElNr findElement(const char* label) = 0;
    virtual bool isValid(ElNr number) = 0;
    virtual void onChanged() = 0;
    virtual bool isIntegerSpace() const = 0;
    // Sends the new labels with that request number; returns how many.
    virtual int realizeLabels(int requestNumber) = 0;
    virtual bool isPendingDelete(ElNr number) = 0;
    virtual void clearBuffers();

    const char* getName() const { return name.c_str(); }
    Session* getSession() const { return session; }
    void registerSet(BaseSet* set);
    // Registers the label root set, which then answers isPendingDelete.
    void registerRootSet(BaseSet* set);
    void unregisterSet(BaseSet* set);
    const std::vector<BaseSet*>& getSets() const { return sets; }
    BaseSet* getRootSet() const { return rootSet; }

    void markDeletes();
    void markInserts() { inserts = true; }
    bool hasDeletes() const { return deletes; }
    bool hasInserts() const { return inserts; }
    void flushIfDeletes();
    int flushSetInserts(int requestNumber, const Common::Time& deadline);
    void flushSetDeletes(int requestNumber, const Common::Time& deadline);

protected:
    std::vector<BaseSet*> sets;
    BaseSet* rootSet;
    Session* session;
    bool deletes;
    bool inserts;
    std::string name;
};

// The arithmetic space of "Integers": label k is element number k + 0x3FFFFFFE.
class IntegerElementSpace : public ElementSpace {
public:
    explicit IntegerElementSpace(Session* session);

    void resetError() override;
    ~IntegerElementSpace() override;
    // Integer elements make their labels themselves; never asked.
    const std::string& getLabel(ElNr number) override;
    bool getCreateElement(const char* label, ElNr& number) override;
    ElNr findElement(const char* label) override;
    bool isValid(ElNr number) override;
    void onChanged() override;
    bool isIntegerSpace() const override;
    int realizeLabels(int requestNumber) override;
    bool isPendingDelete(ElNr number) override;
};

} // namespace tavi4cxx
