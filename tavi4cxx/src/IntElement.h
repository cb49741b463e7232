#pragma once

#include "Element.h"

namespace tavi4cxx {

// The element handle of a set over "Integers": its integer label is its
// element number minus 0x3FFFFFFE; it never asks a space for a label.
class IntElement : public Element {
public:
    IntElement(BaseSet* set, bool inTuple);
    ~IntElement() override;

    const char* getLabel() const override;
    int getIntLabel() const override;
    void getLabel(std::string& label) const override;
    void getIntLabel(int& label) const override;
    bool check_setLabel(const char* label) override;
    bool check_setIntLabel(int label) override;
    void nocheck_setLabel(const char* label) override;
    void nocheck_setIntLabel(int label) override;
    kelvo::IElement* clone() const override;
    void printLabel(std::ostream& os) const override;
    operator const char*() const override;
    const std::string& asString() const override;
    const int& asInt() const override;

    void internalSetIntLabel(int label) override;
    void internalSetLabel(const char* label) override;
    void internalAddIntLabel(int label) override;
    void internalAddLabel(const char* label) override;
    void beginWalk() override;

    // The element number of integer label k; labels outside "Integers" are no
    // element (0xDFDFDFDF).
    static ElNr labelToElNr(int label);

private:
    void notAssigned() const;
    // getIntLabel() with its trace and refusal: every read outside an
    // untraced walk.
    [[gnu::noinline]] int checkedIntLabel() const;

    // Tracing was off when the owning iterator's walk began (beginWalk).
    bool untracedWalk = false;
};

} // namespace tavi4cxx
