#!/usr/bin/env python3
"""Generates the protocol layer from interfaces.json.

    generate.py DEFINITION OUTDIR
    generate.py --codes DEFINITION OUTDIR

The first form writes into OUTDIR/TAVI: RecordTypes.h/.cpp (records), Interfaces.h/.cpp (the
remote interfaces), Tables.h/.cpp (method descriptors, request and reply
names), Stubs.h/.cpp (stubs and completion handlers) and Skeletons.h/.cpp
(skeletons and the object-reference readers).

The second writes the numbers both ends of the wire use, constants only:
OUTDIR/kelvo/MessageCode.h (the public message codes) and OUTDIR/Wire/Codes.h
(every code and constant; includes the first). Neither needs the protocol
layer, so the engine may include them too.
"""

import json
import os
import sys

PRIMITIVES = {
    # name: (C++ type, writer/reader suffix, initialiser of a local)
    "int32": ("int32_t", "Int", " = 0"),
    "bool": ("bool", "Bool", " = false"),
    "double": ("double", "Double", " = 0.0"),
}
BUILTIN_METHODS = [
    {"no": 0, "name": "heartbeat", "kind": "two-way", "values": []},
    {"no": 1, "name": "getVersion", "kind": "two-way", "values": [], "result": "string"},
]


class Type:
    """One protocol type and how C++ passes, stores, writes and reads it."""

    def __init__(self, text, records):
        self.text = text
        self.kind = None
        self.elem = None  # element name of a list
        if text in PRIMITIVES:
            self.kind = "prim"
        elif text == "string":
            self.kind = "string"
        elif text.startswith("object:"):
            self.kind = "object"
            self.elem = text[len("object:"):]
        elif text.endswith("[]"):
            self.elem = text[:-2]
            if self.elem in PRIMITIVES or self.elem == "string":
                self.kind = "list"
            elif self.elem in records:
                self.kind = "recarray"
        elif text in records:
            self.kind = "record"
        if self.kind is None:
            sys.exit("unknown type '%s'" % text)
        self.local_record = records.get(text, {}).get("local", text) if self.kind == "record" else None

    def elem_cpp(self):
        return "std::string" if self.elem == "string" else PRIMITIVES.get(self.elem, (self.elem,))[0]

    def value_cpp(self):
        """The type of a variable holding the value."""
        if self.kind == "prim":
            return PRIMITIVES[self.text][0]
        if self.kind == "string":
            return "std::string"
        if self.kind in ("list", "recarray"):
            return "std::vector<%s>" % self.elem_cpp()
        if self.kind == "record":
            return self.text
        return "Common::SmartPtr<%s>" % self.elem

    def local_cpp(self):
        """The type of a skeleton's decoded local."""
        return self.local_record if self.kind == "record" else self.value_cpp()

    def local_init(self):
        return PRIMITIVES[self.text][2] if self.kind == "prim" else ""

    def param(self, direction):
        if self.kind == "object":
            if direction != "in":
                sys.exit("object values are in-only")
            return "%s*" % self.elem
        if self.kind == "string" and direction == "in":
            return "const char*"
        if direction == "in":
            return "const %s&" % self.value_cpp()
        return "%s&" % self.value_cpp()

    def result_cpp(self):
        if self.kind == "object":
            return "%s*" % self.elem
        if self.kind in ("list", "recarray"):
            sys.exit("list results are not supported")
        return self.value_cpp()

    def suffix(self):
        """The writer/reader operation suffix of a primitive or a list."""
        if self.kind == "list":
            return ("String" if self.elem == "string" else PRIMITIVES[self.elem][1]) + "Vector"
        return "String" if self.kind == "string" else PRIMITIVES[self.text][1]

    def write(self, writer, value, direction="inout", field="field"):
        """A statement writing value at the index variable field."""
        if self.kind == "string" and direction == "in":
            value = "std::string(%s)" % value
        if self.kind in ("prim", "string", "list"):
            return "%s->write%s(&%s, %s);" % (writer, self.suffix(), field, value)
        if self.kind == "record":
            return "%s->writeRecord(&%s, %s);" % (writer, field, value)
        if self.kind == "recarray":
            return "detail::writeRecordArray(%s, &%s, %s);" % (writer, field, value)
        return "%s->writeObject(&%s, %s);" % (writer, field, value)

    def read(self, reader, target, field="field"):
        """A statement reading the value at the index variable field into target."""
        if self.kind in ("prim", "string", "list"):
            return "%s->read%s(&%s, &%s);" % (reader, self.suffix(), field, target)
        if self.kind == "record":
            return "%s->readRecord(&%s, &%s);" % (reader, field, target)
        if self.kind == "recarray":
            return "detail::readRecordArray(%s, &%s, %s);" % (reader, field, target)
        return "%s = read%sReference(%s, &%s);" % (target, self.elem[1:], reader, field)


class Value:
    def __init__(self, entry, records):
        self.name = entry[0]
        self.type = Type(entry[1], records)
        self.direction = entry[2] if len(entry) > 2 else "in"
        if self.direction not in ("in", "inout"):
            sys.exit("bad direction of '%s'" % self.name)


class Method:
    def __init__(self, entry, records):
        self.no = entry["no"]
        self.name = entry["name"]
        if entry["kind"] not in ("one-way", "two-way"):
            sys.exit("bad kind of '%s'" % self.name)
        self.two_way = entry["kind"] == "two-way"
        self.values = [Value(v, records) for v in entry["values"]]
        self.result = Type(entry["result"], records) if "result" in entry else None
        if not self.two_way and (self.result or any(v.direction != "in" for v in self.values)):
            sys.exit("one-way method '%s' has a reply" % self.name)

    def reply(self):
        """(name, type, variable) of each reply value in order."""
        out = [(v.name, v.type, v.name) for v in self.values if v.direction == "inout"]
        if self.result:
            out.append(("returnValue", self.result, "returnValue"))
        return out

    def params(self):
        return ", ".join("%s %s" % (v.type.param(v.direction), v.name) for v in self.values)

    def returns(self):
        return self.result.result_cpp() if self.result else "void"


class Interface:
    def __init__(self, entry, records):
        self.name = entry["name"]
        self.cls = "I" + self.name
        self.version = entry["version"]
        if len(self.version) != 40 or any(c not in "0123456789abcdef" for c in self.version):
            sys.exit("bad version identifier of '%s'" % self.name)
        self.side = entry["side"]
        self.methods = [Method(m, records) for m in BUILTIN_METHODS + entry["methods"]]
        if [m.no for m in self.methods] != list(range(len(self.methods))):
            sys.exit("methods of '%s' are not numbered 0, 1, 2, ..." % self.name)
        self.own = self.methods[2:]
        self.highest = len(self.methods) - 1
        self.tables = self.name + "Tables"
        self.stub = self.name + "Stub"
        self.skeleton = self.name + "Skeleton"

    def handler(self, method):
        return "Async_%s_%s_CompletionHandler" % (self.name, method.name)


def name_list(names):
    return "{" + "".join('"%s", ' % n for n in names) + '""}'


HEADER = "// Generated by protocol/generate.py from protocol/interfaces.json. Do not edit.\n"


class Out:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.append(text)

    def text(self):
        return "\n".join(self.lines) + "\n"


# ---------------------------------------------------------------- records


def gen_records(records):
    h, c = Out(), Out()
    h(HEADER + "#pragma once\n")
    h("#include <cstdint>\n#include <string>\n#include <vector>\n")
    h('#include "VORI/Arguments.h"\n')
    h("namespace TAVI {\n")
    c(HEADER + '#include "TAVI/Records.h"\n#include "TAVI/Support.h"\n')
    c("namespace TAVI {\n")
    for rec in records.values():
        name = rec["name"]
        fields = [Value(f, records) for f in rec["fields"]]
        h("class %s : public VORI::IRecord {\npublic:" % name)
        h("    static const char* const FIELD_NAMES[];\n")
        h("    %s();" % name)
        h("    %s(const %s&) = default;" % (name, name))
        h("    %s& operator=(const %s&) = default;" % (name, name))
        h("    %s(%s&&) = default;" % (name, name))
        h("    %s& operator=(%s&&) = default;" % (name, name))
        h("    ~%s() override;\n" % name)
        h("    void read(VORI::IArgumentReader* reader) override;")
        h("    void write(VORI::IArgumentWriter* writer) const override;")
        h("    const char* const* fieldNames() const override;\n")
        for f in fields:
            h("    %s %s;" % (f.type.value_cpp(), f.name))
        h("};\n")

        c("const char* const %s::FIELD_NAMES[] = %s;\n" % (name, name_list(f.name for f in fields)))
        inits = ["%s(%s)" % (f.name, f.type.local_init()[3:]) for f in fields if f.type.kind == "prim"]
        c("%s::%s()%s\n{\n}\n" % (name, name, (" : " + ", ".join(inits)) if inits else ""))
        c("%s::~%s() = default;\n" % (name, name))
        c("const char* const* %s::fieldNames() const\n{\n    return FIELD_NAMES;\n}\n" % name)
        for op, obj, stmt in (("read", "reader", lambda f: f.type.read("reader", f.name)),
                              ("write", "writer", lambda f: f.type.write("writer", f.name))):
            sig = ("void %s::read(VORI::IArgumentReader* reader)" if op == "read"
                   else "void %s::write(VORI::IArgumentWriter* writer) const") % name
            c(sig + "\n{")
            c("    %s->setFieldNames(FIELD_NAMES);" % obj)
            c("    int32_t field = 0;")
            for i, f in enumerate(fields):
                if i:
                    c("    field = %d;" % i)
                c("    " + stmt(f))
            c("    %s->endFields();\n}\n" % obj)
    h("} // namespace TAVI")
    c("} // namespace TAVI")
    return {"RecordTypes.h": h.text(), "RecordTypes.cpp": c.text()}


# ---------------------------------------------------------------- tables


def gen_tables(ifaces):
    h, c = Out(), Out()
    h(HEADER + "#pragma once\n")
    h('#include <cstdint>\n\n#include "VORI/Object.h"\n')
    h("namespace TAVI {\n")
    h("// What one method carries: its descriptor, its direction and its name lists.")
    h("struct MethodInfo {")
    h("    const VORI::MethodDescriptor* descriptor;")
    h("    bool twoWay;")
    h("    const char* const* requestNames;")
    h("    const char* const* replyNames; // null for a one-way method")
    h("};\n")
    h("struct InterfaceInfo {")
    h("    const char* name;")
    h("    const char* version;")
    h("    int32_t highestMethod;")
    h("    const MethodInfo* methods; // by method number")
    h("};\n")
    c(HEADER + '#include "TAVI/Tables.h"\n')
    c("namespace TAVI {\n")
    for it in ifaces:
        h("namespace %s {" % it.tables)
        h('constexpr const char* NAME = "%s";' % it.name)
        h('constexpr const char* VERSION = "%s";' % it.version)
        h("constexpr int32_t HIGHEST = %d;" % it.highest)
        h("// From the highest method number down to 0.")
        h("extern const VORI::MethodDescriptor METHODS[%d];" % (it.highest + 1))
        h("inline const VORI::MethodDescriptor& method(int32_t number) { return METHODS[HIGHEST - number]; }")
        c("namespace %s {" % it.tables)
        c("const VORI::MethodDescriptor METHODS[%d] = {" % (it.highest + 1))
        for m in reversed(it.methods):
            c('    {%d, "%s"},' % (m.no, m.name))
        c("};")
        for m in it.methods:
            h("extern const char* const %s_REQUEST[];" % m.name)
            c("const char* const %s_REQUEST[] = %s;" % (m.name, name_list(v.name for v in m.values)))
            if m.two_way:
                h("extern const char* const %s_REPLY[];" % m.name)
                c("const char* const %s_REPLY[] = %s;" % (m.name, name_list(r[0] for r in m.reply())))
        h("} // namespace %s\n" % it.tables)
        c("const MethodInfo INFO[%d] = {" % (it.highest + 1))
        for m in it.methods:
            c("    {&method(%d), %s, %s_REQUEST, %s}," % (
                m.no, "true" if m.two_way else "false", m.name,
                m.name + "_REPLY" if m.two_way else "nullptr"))
        c("};")
        c("} // namespace %s\n" % it.tables)
    h("// The eleven interfaces in definition order.")
    h("constexpr int INTERFACE_COUNT = %d;" % len(ifaces))
    h("extern const InterfaceInfo INTERFACES[INTERFACE_COUNT];\n")
    c("const InterfaceInfo INTERFACES[INTERFACE_COUNT] = {")
    for it in ifaces:
        c("    {%s::NAME, %s::VERSION, %s::HIGHEST, %s::INFO}," % ((it.tables,) * 4))
    c("};\n")
    h("} // namespace TAVI")
    c("} // namespace TAVI")
    return {"Tables.h": h.text(), "Tables.cpp": c.text()}


# ---------------------------------------------------------------- interfaces


def gen_interfaces(ifaces):
    h, c = Out(), Out()
    h(HEADER + "#pragma once\n")
    h("#include <cstdint>\n#include <string>\n#include <vector>\n")
    h('#include "TAVI/Records.h"\n#include "VORI/Object.h"\n')
    h("namespace TAVI {\n")
    for it in ifaces:
        h("class %s;" % it.cls)
    h("")
    c(HEADER + '#include "TAVI/Interfaces.h"\n')
    c("namespace TAVI {\n")
    for it in ifaces:
        h('// "%s", version %s.' % (it.name, it.version))
        h("class %s : public virtual VORI::IObject {\npublic:" % it.cls)
        h("    ~%s() override;" % it.cls)
        h("    virtual std::string getVersion() = 0;")
        for m in it.own:
            h("    virtual %s %s(%s) = 0;" % (m.returns(), m.name, m.params()))
        h("};\n")
        c("%s::~%s() = default;" % (it.cls, it.cls))
    h("} // namespace TAVI")
    c("\n} // namespace TAVI")
    return {"Interfaces.h": h.text(), "Interfaces.cpp": c.text()}


# ---------------------------------------------------------------- stubs and handlers


def gen_stubs(ifaces):
    h, c = Out(), Out()
    h(HEADER + "#pragma once\n")
    h("#include <cstdint>\n#include <memory>\n#include <string>\n#include <vector>\n")
    h('#include "Common/SmartPtr.h"\n#include "TAVI/Interfaces.h"\n#include "VORI/Object.h"\n')
    h("namespace TAVI {\n")
    c(HEADER + '#include "TAVI/Stubs.h"\n')
    c('#include "TAVI/Support.h"\n#include "TAVI/Tables.h"\n#include "VORI/Core.h"\n')
    c("namespace TAVI {\n")

    # Handlers first: the stubs put them on the stack.
    h("// Completion handlers: each reads the reply of one two-way operation into")
    h("// the caller's in-out variables and the stub's result variable.")
    for it in ifaces:
        for m in it.methods:
            if not m.two_way:
                continue
            cls = it.handler(m)
            members = []
            for name, t, _ in m.reply():
                ptr = ("std::unique_ptr<%s>*" % t.elem) if t.kind == "object" else "%s*" % t.value_cpp()
                members.append((ptr, name))
            h("class %s : public VORI::ICompletionHandler {\npublic:" % cls)
            ctor = ", ".join("%s %s" % (p, n) for p, n in members)
            h("    %s%s(%s);" % ("explicit " if len(members) == 1 else "", cls, ctor))
            h("    void onResult(VORI::IArgumentReader* reply) override;")
            h("    void onTimeOut(const std::wstring& message) override;")
            h("    void onRemoteNullPointer(const std::wstring& message) override;")
            h("    void onRemoteException(const std::wstring& message) override;")
            h("    void onUserException(const int32_t& code, const std::wstring& message) override;")
            h("    ~%s() override;" % cls)
            if members:
                h("\nprivate:")
                for p, n in members:
                    h("    %s %s_;" % (p, n))
            h("};\n")

            init = ", ".join("%s_(%s)" % (n, n) for _, n in members)
            c("%s::%s(%s)%s\n{\n}\n" % (cls, cls, ctor, (" : " + init) if init else ""))
            c("%s::~%s() = default;\n" % (cls, cls))
            c("void %s::onResult(VORI::IArgumentReader* reply)\n{" % cls)
            c("    reply->setFieldNames(%s::%s_REPLY);" % (it.tables, m.name))
            if members:
                c("    int32_t field = 0;")
            for i, (name, t, _) in enumerate(m.reply()):
                if i:
                    c("    field = %d;" % i)
                if t.kind == "object":
                    c("    int32_t %sId = 0;" % name)
                    c("    reply->readInt(&field, &%sId);" % name)
                    c("    *%s_ = detail::resolveStub<%sStub>(reply, %sId);" % (name, t.elem[1:], name))
                else:
                    c("    " + t.read("reply", "*%s_" % name).replace("&*", ""))
            c("    reply->endFields();\n}\n")
            c("void %s::onTimeOut(const std::wstring& message)\n{\n    detail::throwTimeOut(message);\n}\n" % cls)
            c("void %s::onRemoteNullPointer(const std::wstring& message)\n{\n"
              "    detail::throwRemoteNullPointer(message);\n}\n" % cls)
            c("void %s::onRemoteException(const std::wstring& message)\n{\n"
              "    detail::throwRemoteException(message);\n}\n" % cls)
            c("void %s::onUserException(const int32_t& code, const std::wstring& message)\n{\n"
              "    detail::throwUserException(code, message);\n}\n" % cls)

    h("// Client stubs: each turns the operations of its interface into requests on")
    h("// one remote object. A new stub has reference count 0; the first SmartPtr owns it.")
    for it in ifaces:
        s = it.stub
        h("class %s : public virtual %s {\npublic:" % (s, it.cls))
        h("    using Interface = %s;\n" % it.cls)
        h("    explicit %s(VORI::IRemoteObject* remote);" % s)
        h("    ~%s() override;" % s)
        h("    // Null for null; else a new stub (count 0).")
        h("    static %s* create(VORI::IRemoteObject* remote);\n" % it.cls)
        h("    VORI::IRemoteObject* getRemoteObject() const;")
        h("    const int32_t* getObjectId() const override;")
        h("    void heartbeat() override;")
        h("    bool equals(const VORI::IObject* other) const override;")
        h("    std::string getVersion() override;")
        for m in it.own:
            h("    %s %s(%s) override;" % (m.returns(), m.name, m.params()))
        h("\nprivate:")
        h("    Common::SmartPtr<VORI::IRemoteObject> remote_;")
        h("};\n")

        c("%s::%s(VORI::IRemoteObject* remote) : remote_(remote)\n{\n}\n" % (s, s))
        c("%s::~%s() = default;\n" % (s, s))
        c("%s* %s::create(VORI::IRemoteObject* remote)\n{" % (it.cls, s))
        c("    return remote ? new %s(remote) : nullptr;\n}\n" % s)
        c("VORI::IRemoteObject* %s::getRemoteObject() const\n{\n    return remote_.get();\n}\n" % s)
        c("const int32_t* %s::getObjectId() const\n{\n    return remote_->getObjectId();\n}\n" % s)
        c("bool %s::equals(const VORI::IObject* other) const\n{" % s)
        c("    const %s* stub = dynamic_cast<const %s*>(other);" % (s, s))
        c("    return stub && remote_->equals(stub->remote_.get());\n}\n")
        for m in it.methods:
            params = m.params() if m.no >= 2 else ""
            c("%s %s::%s(%s)\n{" % (m.returns(), s, m.name, params))
            # Locals end in "_" so that they never meet a value's name.
            body = []
            if m.two_way:
                if m.result and m.result.kind == "object":
                    body.append("std::unique_ptr<%s> returnValue_;" % m.result.elem)
                elif m.result:
                    body.append("%s returnValue_%s;" % (m.result.value_cpp(), m.result.local_init()))
                args = ["&" + (name + "_" if name == "returnValue" else name) for name, _, _ in m.reply()]
                body.append("%s handler_%s;" % (it.handler(m), "(%s)" % ", ".join(args) if args else ""))
                handler = "&handler_"
            else:
                handler = "nullptr"
            body.append("Common::SmartPtr<VORI::IRemoteRequest> request_(")
            body.append("    remote_->createRequest(%s::method(%d), %s, 0));" % (it.tables, m.no, handler))
            body.append("VORI::IArgumentWriter* writer_ = request_->arguments();")
            body.append("writer_->setFieldNames(%s::%s_REQUEST);" % (it.tables, m.name))
            if m.values:
                body.append("int32_t field_ = 0;")
            for i, v in enumerate(m.values):
                if i:
                    body.append("field_ = %d;" % i)
                body.append(v.type.write("writer_", v.name, v.direction, "field_"))
            body.append("writer_->endFields();")
            body.append("request_->invoke();")
            if m.result:
                body.append("return returnValue_%s;" % (".release()" if m.result.kind == "object" else ""))
            if m.two_way:
                for line in body:
                    c("    " + line)
            else:
                c("    // A one-way request that times out is lost, not failed.")
                c("    try {")
                for line in body:
                    c("        " + line)
                c("    } catch (const VORI::TimeOutException&) {")
                c("    }")
            c("}\n")
    h("} // namespace TAVI")
    c("} // namespace TAVI")
    return {"Stubs.h": h.text(), "Stubs.cpp": c.text()}


# ---------------------------------------------------------------- skeletons


def gen_skeletons(ifaces):
    h, c = Out(), Out()
    h(HEADER + "#pragma once\n")
    h("#include <cstdint>\n#include <string>\n\n#include \"Common/SmartPtr.h\"")
    h('#include "TAVI/Interfaces.h"\n#include "VORI/Arguments.h"\n#include "VORI/Object.h"\n')
    h("namespace TAVI {\n")
    c(HEADER + '#include "TAVI/Skeletons.h"\n')
    c('#include "TAVI/Stubs.h"\n#include "TAVI/Support.h"\n#include "TAVI/Tables.h"\n')
    c("namespace TAVI {\n")

    referenced = []
    for it in ifaces:
        for m in it.own:
            for v in m.values:
                if v.type.kind == "object" and v.type.elem not in referenced:
                    referenced.append(v.type.elem)
    h("// Object-reference readers: read an object id at index and resolve it on the")
    h("// reader's connection to a new stub; null when the id is unknown.")
    for cls in referenced:
        fn = "read%sReference" % cls[1:]
        h("Common::SmartPtr<%s> %s(VORI::IArgumentReader* reader, const int32_t* index);" % (cls, fn))
        c("Common::SmartPtr<%s> %s(VORI::IArgumentReader* reader, const int32_t* index)\n{" % (cls, fn))
        c("    int32_t id = 0;")
        c("    reader->readInt(index, &id);")
        c("    return Common::SmartPtr<%s>(detail::resolveStub<%sStub>(reader, id).release());\n}\n"
          % (cls, cls[1:]))
    h("")

    h("// Skeletons: the receiving end of each interface. Abstract: a derived class")
    h("// implements the interface's methods from number 2 up.")
    for it in ifaces:
        k = it.skeleton
        h("class %s : public virtual %s, public virtual VORI::BaseSkeletonObject {\npublic:" % (k, it.cls))
        h("    %s();" % k)
        h("    ~%s() override;\n" % k)
        h("    // One object id and one heartbeat, whichever base is asked.")
        h("    const int32_t* getObjectId() const override;")
        h("    void heartbeat() override;")
        h("    bool equals(const VORI::IObject* other) const override;")
        h("    std::string getVersion() override;\n")
        h("    const char* getInterfaceName() const override;")
        h("    int32_t getMethodIndex(const char* name) const override;")
        h("    bool hasMethod(int32_t number, std::string_view name) const override;\n")
        for m in it.methods:
            if m.two_way:
                h("    virtual void handle_%s(VORI::IArgumentReader* request, VORI::IArgumentWriter* reply);"
                  % m.name)
            else:
                h("    virtual void handle_%s(VORI::IArgumentReader* request);" % m.name)
        h("")
        h("    void invokeOneWay(const int32_t* number, VORI::IArgumentReader* request) override;")
        h("    void invokeTwoWay(const int32_t* number, VORI::IArgumentReader* request,")
        h("                      VORI::IArgumentWriter* reply) override;")
        h("};\n")

        c("%s::%s() = default;\n" % (k, k))
        c("%s::~%s() = default;\n" % (k, k))
        c("const int32_t* %s::getObjectId() const\n{\n    return VORI::BaseSkeletonObject::getObjectId();\n}\n" % k)
        c("void %s::heartbeat()\n{\n}\n" % k)
        c("bool %s::equals(const VORI::IObject* other) const\n{" % k)
        c("    return other && dynamic_cast<const %s*>(other) == this;\n}\n" % k)
        c("std::string %s::getVersion()\n{\n    return %s::VERSION;\n}\n" % (k, it.tables))
        c("const char* %s::getInterfaceName() const\n{\n    return %s::NAME;\n}\n" % (k, it.tables))
        c("int32_t %s::getMethodIndex(const char* name) const\n{" % k)
        c("    static const detail::MethodMap map = detail::buildMethodMap(%s::METHODS, %d);"
          % (it.tables, it.highest + 1))
        c("    return detail::findMethod(map, name);\n}\n")
        c("bool %s::hasMethod(int32_t number, std::string_view name) const\n{" % k)
        c("    return detail::isMethod(%s::METHODS, %s::HIGHEST, number, name);\n}\n" % (it.tables, it.tables))

        for m in it.methods:
            if m.two_way:
                c("void %s::handle_%s(VORI::IArgumentReader* request, VORI::IArgumentWriter* reply)\n{"
                  % (k, m.name))
            else:
                c("void %s::handle_%s(VORI::IArgumentReader* request)\n{" % (k, m.name))
            for v in m.values:
                c("    %s %s_%s;" % (v.type.local_cpp(), v.name, v.type.local_init()))
            if m.values or m.reply():
                c("    int32_t field = 0;")
            c("    request->setFieldNames(%s::%s_REQUEST);" % (it.tables, m.name))
            for i, v in enumerate(m.values):
                if i:
                    c("    field = %d;" % i)
                c("    " + v.type.read("request", v.name + "_"))
            c("    request->endFields();")
            args = []
            for v in m.values:
                if v.type.kind == "object":
                    args.append(v.name + "_.get()")
                elif v.type.kind == "string" and v.direction == "in":
                    args.append(v.name + "_.c_str()")
                else:
                    args.append(v.name + "_")
            call = "this->%s(%s);" % (m.name, ", ".join(args))
            if m.result:
                c("    const %s returnValue_ = %s" % (m.result.result_cpp(), call))
            else:
                c("    " + call)
            if m.two_way:
                c("    reply->setFieldNames(%s::%s_REPLY);" % (it.tables, m.name))
                for i, (name, t, _) in enumerate(m.reply()):
                    if i or m.values:
                        c("    field = %d;" % i)
                    c("    " + t.write("reply", name + "_"))
                c("    reply->endFields();")
            c("}\n")

        for direction in ("OneWay", "TwoWay"):
            handled = [m for m in it.methods if m.two_way == (direction == "TwoWay")]
            if direction == "OneWay":
                sig = "void %s::invokeOneWay(const int32_t* number, VORI::IArgumentReader* request)" % k
                unnamed = "void %s::invokeOneWay(const int32_t*, VORI::IArgumentReader*)" % k
                args = "request"
            else:
                sig = ("void %s::invokeTwoWay(const int32_t* number, VORI::IArgumentReader* request,\n"
                       "                         VORI::IArgumentWriter* reply)" % k)
                unnamed = None
                args = "request, reply"
            if not handled:
                c(unnamed + "\n{\n    // No method of this interface is one-way.\n}\n")
                continue
            c(sig + "\n{")
            c("    switch (*number) {")
            for m in handled:
                c("    case %d:\n        handle_%s(%s);\n        break;" % (m.no, m.name, args))
            c("    default:\n        // Not a method of this direction: ignored.\n        break;")
            c("    }\n}\n")
    h("} // namespace TAVI")
    c("} // namespace TAVI")
    return {"Skeletons.h": h.text(), "Skeletons.cpp": c.text()}

# ---------------------------------------------------------------- codes


def code_value(entry, where):
    """The C++ initialiser of an int32 code: a number or a hexadecimal string."""
    value = entry
    if isinstance(value, str):
        try:
            value = int(value, 16)
        except ValueError:
            sys.exit("bad number '%s' of %s" % (entry, where))
    if not isinstance(value, int) or isinstance(value, bool):
        sys.exit("bad number '%s' of %s" % (entry, where))
    if -2**31 <= value < 2**31:
        return ("-0x%X" % -value if value < 0 else "0x%X" % value) if isinstance(entry, str) else str(value)
    if 2**31 <= value < 2**32:
        return "static_cast<int32_t>(0x%Xu)" % value
    sys.exit("%s does not fit in int32" % where)


# Doxygen-readable: the enums reach the public interface (kelvo/MessageCode.h).
def comment_lines(out, comment, indent=""):
    for line in comment if isinstance(comment, list) else [comment]:
        out(indent + "/// " + line)


def gen_enum(out, enum):
    comment_lines(out, enum.get("_comment", []))
    out("enum %s : int32_t {" % enum["name"])
    names = set()
    for name, value, note in enum["values"]:
        if name in names:
            sys.exit("%s is twice in %s" % (name, enum["name"]))
        names.add(name)
        out("    %s = %s,%s" % (name, code_value(value, name), (" ///< " + note) if note else ""))
    out("};\n")


def gen_codes(codes):
    public, wire = Out(), Out()
    public(HEADER + "#pragma once\n")
    public("#include <cstdint>\n")
    public("namespace kelvo {\n")
    wire(HEADER + "#pragma once\n")
    wire("// The numbers both ends of the wire use. Constants only: no protocol layer,")
    wire("// no runtime, so that the engine may include it as well.\n")
    wire("#include <cstdint>\n")
    wire('#include "kelvo/MessageCode.h"\n')
    wire("namespace Wire {\n")
    wire("// The message codes are the public kelvo::KelvoMessageCode.")
    wire("using MessageCode = kelvo::KelvoMessageCode;\n")
    for enum in codes["enums"]:
        gen_enum(public if enum.get("public") else wire, enum)
    names = set()
    for name, value, note in codes["constants"]:
        if name in names:
            sys.exit("constant %s is twice" % name)
        names.add(name)
        wire("// " + note[0].upper() + note[1:] + ".")
        if isinstance(value, str) and not value.lstrip("-").startswith("0x"):
            wire('constexpr const char* %s = "%s";' % (name, value))
        else:
            wire("constexpr int32_t %s = %s;" % (name, code_value(value, name)))
    if "ElementNumberBytes" not in names:
        sys.exit("constant ElementNumberBytes is missing")
    wire("")
    wire("// How many element numbers one transmission of maxTransmitSize bytes carries;")
    wire("// at least one.")
    wire("constexpr int32_t elementNumbersPerTransmission(int32_t maxTransmitSize)")
    wire("{")
    wire("    return maxTransmitSize / ElementNumberBytes > 0 ? maxTransmitSize / ElementNumberBytes : 1;")
    wire("}\n")
    public("} // namespace kelvo")
    wire("} // namespace Wire")
    return {os.path.join("kelvo", "MessageCode.h"): public.text(), os.path.join("Wire", "Codes.h"): wire.text()}


def write_files(outdir, files):
    for name, text in files.items():
        path = os.path.join(outdir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    args = sys.argv[1:]
    codes_only = args[:1] == ["--codes"]
    if codes_only:
        args = args[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    with open(args[0], encoding="utf-8") as f:
        definition = json.load(f)
    if codes_only:
        write_files(args[1], gen_codes(definition["codes"]))
        return
    records = {}
    for rec in definition["records"]:
        records[rec["name"]] = rec
    for rec in definition["records"]:  # fields may name records defined later
        for field in rec["fields"]:
            Type(field[1], records)
            if field[0] in ("field", "reader", "writer") or field[0].endswith("_"):
                sys.exit("record field name '%s' is reserved" % field[0])
    ifaces = [Interface(i, records) for i in definition["interfaces"]]
    names = set(i.cls for i in ifaces)
    for it in ifaces:
        for m in it.methods:
            for t in [v.type for v in m.values] + ([m.result] if m.result else []):
                if t.kind == "object" and t.elem not in names:
                    sys.exit("unknown interface '%s'" % t.elem)

    files = {}
    files.update(gen_records(records))
    files.update(gen_tables(ifaces))
    files.update(gen_interfaces(ifaces))
    files.update(gen_stubs(ifaces))
    files.update(gen_skeletons(ifaces))
    write_files(os.path.join(args[1], "TAVI"), files)


if __name__ == "__main__":
    main()
