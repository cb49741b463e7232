/*
 * Carries out one decoded request and answers it on the connection it came from. run() sends calls
 * on the register id to lookupName(), and for other targets finds the exported object, checks the
 * method and invokes its skeleton with a reader over the request. A two-way call ends in a reply
 * or a failure frame, unless the connection is closed or its core is gone; a one-way call that
 * fails is only logged. A request that cannot be decoded closes the connection instead of being
 * answered.
 */
#include "Invoker.h"

#include <log4cxx/logger.h>

#include "Runtime.h"

namespace VORI {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("VORI.Connection");

} // namespace

void Invoker::sendFailure(const wire::Frame& f, wire::FailureKind kind, int32_t code,
                          const std::string& message)
{
    const wire::Header& h = f.decoded.header;
    // Only a two-way caller waits for an answer, so for other calls the log is the one place where
    // the failure shows.
    if (h.kind != wire::Kind::TwoWay) {
        LOG4CXX_WARN(logger, "connection " << conn_.peerName() << ": one-way call '" << f.name()
                                           << "' on object " << h.target << " failed: " << message);
        return;
    }
    try {
        wire::FrameWriter w(wire::Kind::Failure, h.requestId, h.target, h.method, "", conn_.charset(), false);
        w.setFieldNames(wire::kFailureFields);
        const int32_t i0 = 0, i1 = 1, i2 = 2;
        w.writeInt(&i0, static_cast<int32_t>(kind));
        w.writeInt(&i1, code);
        w.writeString(&i2, message);
        w.finish(conn_.config().maxFrameBytes());
        conn_.send(w, 0, "failure reply");
    } catch (const Exception& e) {
        LOG4CXX_DEBUG(logger, "connection " << conn_.peerName() << ": failure reply not sent: " << e.what());
    }
}

void Invoker::lookupName(wire::Frame& f, CoreImpl* core)
{
    std::string name;
    try {
        wire::FrameReader r(f, conn_.charset(), nullptr);
        r.setFieldNames(wire::kLookupFields);
        const int32_t i0 = 0;
        r.readString(&i0, &name);
    } catch (const Exception& e) {
        // A lookup whose body does not decode closes the connection, just as run() does for an
        // unreadable call.
        conn_.closeWith(std::string("bad lookup request: ") + e.what(), Severity::Warn);
        return;
    }
    const int32_t id = core->findName(name);
    try {
        const wire::Header& h = f.decoded.header;
        wire::FrameWriter w(wire::Kind::Reply, h.requestId, 0, 0, "", conn_.charset(), false);
        w.setFieldNames(wire::kLookupReplyFields);
        w.writeObjectId(0, id);
        w.finish(conn_.config().maxFrameBytes());
        conn_.send(w, 0, "lookup reply");
    } catch (const Exception& e) {
        LOG4CXX_DEBUG(logger, "connection " << conn_.peerName() << ": lookup reply not sent: " << e.what());
    }
}

void Invoker::unknownMethod(const wire::Frame& f, const ISkeletonObject& target)
{
    const std::string name(f.name());
    int32_t number = 0;
    try {
        // Looks the name up to tell two cases apart. If this throws, the interface lacks the
        // method; if it returns, the two sides number it differently, for example 3 here and 5 in
        // the request, and the message gives both numbers.
        number = target.getMethodIndex(name.c_str());
    } catch (const std::exception& e) {
        sendFailure(f, wire::FailureKind::UnknownMethod, 0,
                    "unknown method '" + name + "' of interface '" + target.getInterfaceName() +
                        "': " + e.what());
        return;
    }
    sendFailure(f, wire::FailureKind::UnknownMethod, 0,
                "method '" + name + "' of interface '" + target.getInterfaceName() + "' has number " +
                    std::to_string(number) + ", the request carries " +
                    std::to_string(f.decoded.header.method));
}

void Invoker::run(wire::Frame& f, wire::VectorSource* vectors)
{
    CoreImpl* core = conn_.core();
    if (!core)
        return;
    const wire::Header& h = f.decoded.header;
    const bool twoWay = h.kind == wire::Kind::TwoWay;
    // A one-way call goes on even on a closed connection, since its effect needs no answer.
    if (twoWay && !conn_.isOpen())
        return; // nobody to answer
    const std::string_view name = f.name();
    if (h.target == wire::kRegisterId) {
        // A one-way lookup has nowhere to send its result, so it takes the failure path, which
        // logs it.
        if (name == wire::kLookupMethod && twoWay)
            lookupName(f, core);
        else
            sendFailure(f, wire::FailureKind::UnknownMethod, 0,
                        "unknown method '" + std::string(name) + "' of the object register");
        return;
    }
    Common::SmartPtr<ISkeletonObject> target = core->findExported(h.target);
    if (!target) {
        sendFailure(f, wire::FailureKind::RemoteNullPointer, 0,
                    "no object with id " + std::to_string(h.target) + " (method '" + std::string(name) +
                        "')");
        return;
    }
    if (!target->hasMethod(h.method, name)) {
        unknownMethod(f, *target);
        return;
    }
    const int32_t number = h.method;
    CallContextImpl ctx(&conn_, core);
    wire::FrameReader r(f, conn_.charset(), &ctx);
    r.setVectorSource(vectors);
    r.setAnnouncer(&ConnectionImpl::announceForRead, &conn_);
    // Named only when something fails: most calls need no name.
    const auto what = [&] {
        return std::string(twoWay ? "two-way" : "one-way") + " call '" + std::string(name) +
               "' of interface '" + target->getInterfaceName() + "'";
    };
    // Decides who is at fault. If the reader failed, the request's bytes were unusable and the
    // connection closes; otherwise the call itself failed and the caller is told, or the log for a
    // one-way call.
    auto failed = [&](wire::FailureKind kind, int32_t code, const std::string& message) {
        if (r.failed()) {
            conn_.closeWith("unusable request (" + what() + "): " + message, Severity::Warn);
            return;
        }
        sendFailure(f, kind, code, message);
    };
    if (!twoWay) {
        try {
            target->invokeOneWay(&number, &r);
        } catch (const UserException& e) {
            failed(wire::FailureKind::User, e.code(), e.what());
        } catch (const std::exception& e) {
            failed(wire::FailureKind::RemoteException, 0, e.what());
        } catch (...) {
            failed(wire::FailureKind::RemoteException, 0, "unknown exception");
        }
        return;
    }
    // The reply is built here in full and sent only after the call succeeds. When the method
    // throws halfway through its results, this partial reply is dropped and a failure frame goes
    // out instead.
    wire::FrameWriter w(wire::Kind::Reply, h.requestId, 0, 0, "", conn_.charset(), false);
    w.setExporter(&ConnectionImpl::exportForWrite, &conn_);
    try {
        target->invokeTwoWay(&number, &r, &w);
        // The skeleton may return normally although the reader failed, so this is tested before a
        // reply is finished.
        if (r.failed()) {
            conn_.closeWith("unusable request (" + what() + ")", Severity::Warn);
            return;
        }
        // Inside the try, so an exception while finishing the reply, held to the frame limit,
        // still reaches the caller as a failure.
        w.finish(conn_.config().maxFrameBytes());
    } catch (const UserException& e) {
        failed(wire::FailureKind::User, e.code(), e.what());
        return;
    } catch (const std::exception& e) {
        failed(wire::FailureKind::RemoteException, 0, e.what());
        return;
    } catch (...) {
        failed(wire::FailureKind::RemoteException, 0, "unknown exception");
        return;
    }
    // A try of its own: when the reply cannot be sent, a failure frame on the same connection
    // would not help, so the error is only logged.
    try {
        conn_.send(w, 0, "reply");
    } catch (const Exception& e) {
        LOG4CXX_DEBUG(logger, "connection " << conn_.peerName() << ": reply to " << what()
                                            << " not sent: " << e.what());
    }
}

} // namespace VORI
